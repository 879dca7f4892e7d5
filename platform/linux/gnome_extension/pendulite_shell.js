// The window in front and the agent's global shortcuts, exported to the Pendulite agent over D-Bus:
// GNOME Shell keeps both to itself on Wayland. The body shared by both variants of the extension; each
// variant's head brings in Gio, GLib, Meta, Shell and Main its own way.

const PATH = '/com/brightmaplelabs/Pendulite/Shell';
const INTERFACE = `<node>
  <interface name="com.brightmaplelabs.Pendulite.Shell">
    <method name="FocusedWindow"><arg type="a{sv}" direction="out" name="window"/></method>
    <method name="GrabAccelerator">
      <arg type="s" direction="in" name="accelerator"/><arg type="u" direction="out" name="action"/>
    </method>
    <method name="UngrabAccelerator">
      <arg type="u" direction="in" name="action"/><arg type="b" direction="out" name="released"/>
    </method>
    <signal name="FocusChanged"><arg type="a{sv}" name="window"/></signal>
    <signal name="AcceleratorActivated"><arg type="u" name="action"/></signal>
  </interface>
</node>`;

// What the agent names a window by; empty for no window.
function describe(window) {
    if (!window)
        return {};
    const app = Shell.WindowTracker.get_default().get_window_app(window);
    let desktopId = app ? app.get_id() || '' : '';
    // A window that matches no installed application gets a made-up app "window:N".
    if (desktopId.startsWith('window:'))
        desktopId = '';
    const text = value => new GLib.Variant('s', value || '');
    return {
        id: new GLib.Variant('t', window.get_id()),
        title: text(window.get_title()),
        wm_class: text(window.get_wm_class()),
        wm_class_instance: text(window.get_wm_class_instance()),
        pid: new GLib.Variant('u', Math.max(window.get_pid(), 0)),
        client: text(window.get_client_type() === Meta.WindowClientType.WAYLAND ? 'wayland' : 'x11'),
        sandboxed_app_id: text(window.get_sandboxed_app_id()),
        gtk_application_id: text(window.get_gtk_application_id()),
        desktop_id: text(desktopId),
    };
}

class PenduliteShell {
    enable() {
        this._grabs = new Map();  // action -> the bus name of the client that grabbed it
        this._watches = new Map();  // client bus name -> name watch id
        this._service = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._service.export(Gio.DBus.session, PATH);
        this._focusHandler = global.display.connect('notify::focus-window', () => this._focusMoved());
        this._acceleratorHandler = global.display.connect('accelerator-activated', (display, action) => {
            if (this._grabs.has(action))
                this._service.emit_signal('AcceleratorActivated', new GLib.Variant('(u)', [action]));
        });
        this._focusMoved();
    }

    disable() {
        global.display.disconnect(this._focusHandler);
        global.display.disconnect(this._acceleratorHandler);
        this._watchTitle(null);
        for (const action of [...this._grabs.keys()])
            this._ungrab(action);
        for (const watch of this._watches.values())
            Gio.bus_unwatch_name(watch);
        this._watches.clear();
        this._service.unexport();
        this._service = null;
    }

    FocusedWindow() {
        return describe(global.display.focus_window);
    }

    GrabAcceleratorAsync([accelerator], invocation) {
        const action = global.display.grab_accelerator(accelerator, Meta.KeyBindingFlags.NONE);
        if (action !== Meta.KeyBindingAction.NONE) {
            const client = invocation.get_sender();
            this._grabs.set(action, client);
            Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action), Shell.ActionMode.ALL);
            // A client that goes away leaves no keys held.
            if (!this._watches.has(client)) {
                this._watches.set(client, Gio.bus_watch_name_on_connection(
                    Gio.DBus.session, client, Gio.BusNameWatcherFlags.NONE, null, () => this._clientGone(client)));
            }
        }
        invocation.return_value(new GLib.Variant('(u)', [action]));
    }

    UngrabAcceleratorAsync([action], invocation) {
        const owned = this._grabs.get(action) === invocation.get_sender();
        if (owned)
            this._ungrab(action);
        invocation.return_value(new GLib.Variant('(b)', [owned]));
    }

    _ungrab(action) {
        global.display.ungrab_accelerator(action);
        Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action), Shell.ActionMode.NONE);
        this._grabs.delete(action);
    }

    _clientGone(client) {
        for (const [action, owner] of [...this._grabs])
            if (owner === client)
                this._ungrab(action);
        const watch = this._watches.get(client);
        if (watch !== undefined)
            Gio.bus_unwatch_name(watch);
        this._watches.delete(client);
    }

    _focusMoved() {
        const window = global.display.focus_window;
        this._watchTitle(window);
        this._service.emit_signal('FocusChanged', new GLib.Variant('(a{sv})', [describe(window)]));
    }

    // A title change of the window in front is a change of what is captured.
    _watchTitle(window) {
        if (this._titleWindow)
            this._titleWindow.disconnect(this._titleHandler);
        this._titleWindow = window;
        this._titleHandler = window ? window.connect('notify::title', () => this._focusMoved()) : 0;
    }
}
