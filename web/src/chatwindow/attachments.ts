// What the composer sends besides the text: one picture, re-encoded as PNG
// in the page, and files turned into text.
import { bytesToBase64 } from "../base64";
import { decodeBlob } from "../blobImage";
import { documentText } from "../documents/convert";

export interface Picture {
  data: string; // Base64 of the PNG, without the data-address prefix
  preview: string; // "data:image/png;base64," + data
}

export interface FileChip {
  name: string;
  data: string;
  text: string;
  sections: number;
  saved?: boolean; // kept in the document library as well
}

export const PICTURE_MAX_SIDE = 1568;
const SECTION_CHARS = 1000;
const PNG_PREFIX = "data:image/png;base64,";

const PICTURE_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "gif", "bmp"];
const DOCUMENT_EXTENSIONS = ["txt", "md", "pdf", "docx", "html"];
const PICTURE_TYPES: Readonly<Record<string, string>> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  gif: "image/gif",
  bmp: "image/bmp",
};

export const extensionOf = (name: string) => /\.([^./\\]+)$/.exec(name)?.[1].toLowerCase() ?? "";
export const isPictureName = (name: string) => PICTURE_EXTENSIONS.includes(extensionOf(name));
export const isDocumentName = (name: string) => DOCUMENT_EXTENSIONS.includes(extensionOf(name));
export const pictureType = (name: string) => PICTURE_TYPES[extensionOf(name)] ?? "image/png";
export const baseName = (path: string) => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

// The size a picture is sent at: the longer side at most 1568 pixels.
export function fitSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, PICTURE_MAX_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// The picture of a PNG data address as the host takes it.
export function pictureFromDataUrl(address: string): Picture {
  if (!address.startsWith(PNG_PREFIX)) throw new Error("not a PNG data address");
  return { data: address.slice(PNG_PREFIX.length), preview: address };
}

// Decoding and encoding pictures; tests bring their own, since jsdom has no
// image decoder or canvas.
export interface PictureCodec {
  decode(blob: Blob): Promise<CanvasImageSource & { width: number; height: number }>;
  toPng(image: CanvasImageSource, width: number, height: number): string;
}

export const browserCodec: PictureCodec = {
  decode: decodeBlob,
  toPng(image, width, height) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    canvas.getContext("2d")!.drawImage(image, 0, 0, width, height);
    return canvas.toDataURL("image/png");
  },
};

export async function preparePicture(blob: Blob, codec: PictureCodec): Promise<Picture> {
  const image = await codec.decode(blob);
  const size = fitSize(image.width, image.height);
  return pictureFromDataUrl(codec.toPng(image, size.width, size.height));
}

// The chip of an attached document, its text read by the shared document
// conversion. Fails with an Error whose message is the sentence to show.
export async function fileChip(name: string, bytes: Uint8Array): Promise<FileChip> {
  const text = await documentText(name, bytes);
  return { name, data: bytesToBase64(bytes), text, sections: Math.max(1, Math.ceil([...text].length / SECTION_CHARS)) };
}
