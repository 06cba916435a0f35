// Decoding pictures from their bytes. Its own module so that a page's bundle
// takes only these few lines.

// The picture in `blob`, decoded through an image element. An image bitmap
// made from the bytes instead stays in the web process, every one of its
// pixels, after it is closed and collected, while the compositor draws the
// pages; an image element gives its pixels back once nothing shows it and
// its address goes. The blob's address is given back as soon as the picture
// is decoded.
export async function decodeBlob(blob: Blob): Promise<HTMLImageElement> {
  const address = URL.createObjectURL(blob);
  try {
    const image = new Image();
    image.src = address;
    await image.decode();
    return image;
  } finally {
    URL.revokeObjectURL(address);
  }
}
