// Base64 for the pages. Its own module so that a page's bundle takes only
// these few lines, not the module of whichever feature wrote them first.

// Bytes gathered per call, so that no call gets more arguments than the
// engine allows.
const SLICE = 16_384;

// Standard padded base64 of the bytes.
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(at, at + SLICE));
  }
  return btoa(binary);
}

// The bytes of standard base64; text that is not base64 throws.
export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
