// Test support only: activates the window with a given WM_CLASS (a Wayland app id), as a user's click would.
'use strict';

const {Gio, GLib} = imports.gi;

const INTERFACE = `<node>
  <interface name="com.brightmaplelabs.PenduliteTest.Driver">
    <method name="Activate">
      <arg type="s" direction="in" name="wm_class"/><arg type="b" direction="out" name="found"/>
    </method>
  </interface>
</node>`;

class Driver {
    enable() {
        this._service = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._service.export(Gio.DBus.session, '/com/brightmaplelabs/PenduliteTest/Driver');
    }

    disable() {
        this._service.unexport();
    }

    Activate(wmClass) {
        const window = global.get_window_actors().map(actor => actor.meta_window)
            .find(candidate => candidate.get_wm_class() === wmClass);
        if (!window)
            return false;
        window.activate(global.get_current_time());
        return true;
    }
}

function init() {
    return new Driver();
}
