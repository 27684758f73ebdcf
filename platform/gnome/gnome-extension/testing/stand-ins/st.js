// A stand-in for St: the widget the companion draws its overlay on.
export class Widget {
    constructor(props) { Object.assign(this, props); this.shown = false; }
    set_content(content) { this.content = content; }
    set_size(width, height) { this.size = [width, height]; }
    set_position(x, y) { this.position = [x, y]; }
    show() { this.shown = true; }
    hide() { this.shown = false; }
    destroy() { this.destroyed = true; }
}
export default { Widget };
