// A stand-in for Clutter: the image content of the overlay.
export class Image {
    set_bytes(bytes, format, width, height, stride) { this.picture = { size: bytes.get_size(), format, width, height, stride }; }
}
export default { Image };
