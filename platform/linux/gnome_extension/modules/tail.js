
export default class PenduliteExtension extends Extension {
    enable() {
        this._shell = new PenduliteShell();
        this._shell.enable();
    }

    disable() {
        this._shell.disable();
        this._shell = null;
    }
}
