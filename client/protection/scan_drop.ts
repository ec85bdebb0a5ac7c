// What is dropped on the window goes to the scanner: a saved mail (read by the host, never here),
// a link, or a text with a link in it. Nothing is checked until the user asks.
import { NUMBERS } from '../core/common';
import { mail_fill, text_fill, type ScanFill } from './scanner_logic';

// The host reads at most this much; one byte more tells it the file is larger.
const MAIL_BYTES_READ = NUMBERS.saved_mail_bytes + 1;

/** Whether a drag carries something the scanner takes. */
export function scanner_takes(types: readonly string[]): boolean {
  return types.includes('Files') || types.includes('text/uri-list') || types.includes('text/plain');
}

function base64_of(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export interface DroppedData {
  files: ArrayLike<Blob>;
  getData(type: string): string;
}

/** The scanner's fill for what was dropped; `read_mail` is the host's reader (base64 in, fields out). */
export async function fill_of_drop(data: DroppedData, read_mail: (base64: string) => Promise<unknown>): Promise<ScanFill | null> {
  const file = data.files.length > 0 ? data.files[0] : undefined;
  if (file) {
    const bytes = new Uint8Array(await file.slice(0, MAIL_BYTES_READ).arrayBuffer());
    try {
      return mail_fill(await read_mail(base64_of(bytes)));
    } catch (e) {
      const text = e instanceof Error && e.message !== '' ? e.message : 'Die Datei kann nicht gelesen werden.';
      return { ...mail_fill({}), error: text };
    }
  }
  const text = data.getData('text/uri-list') || data.getData('text/plain');
  return text ? text_fill(text.split(/\r?\n/u).filter((l) => !l.startsWith('#')).join('\n')) : null;
}
