// A stand-in for Cogl: the pixel format of the overlay's picture.
export const PixelFormat = { BGRA_8888_PRE: 0x2a };
export default { PixelFormat };
