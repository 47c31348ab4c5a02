
// The Shell calls init() once, then enable() and disable() as the extension is turned on
// and off.
function init() {
    return new Renderer();
}
