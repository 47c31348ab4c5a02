
export default class AreaFrameExtension extends Extension {
    enable() {
        this._renderer = new Renderer();
        this._renderer.enable();
    }

    disable() {
        this._renderer.disable();
        this._renderer = null;
    }
}
