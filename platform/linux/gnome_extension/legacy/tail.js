
function init() {
    return new PenduliteShell();
}
