// The view layer's standard modal confirmation (OK / Cancel). Only OK proceeds; where no dialog
// exists at all, nothing destructive may happen, so that counts as Cancel.
export function ask(text: string): boolean {
  const c = (globalThis as { confirm?: (message: string) => boolean }).confirm;
  return typeof c === 'function' ? c.call(globalThis, text) === true : false;
}
