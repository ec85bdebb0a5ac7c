// The standard modal confirmation. Inside the host it is the system's own dialog over the window,
// whose yes button names the action ("Löschen", "Blocken" …) and whose default is "Abbrechen", so
// Enter never goes ahead; in a browser it is the browser's OK/Cancel. Only yes proceeds: a
// question that cannot be asked counts as Cancel, since nothing destructive may happen then.
import { host_bridge } from '../core/host';

export interface AskOptions {
  /** The yes button's label; "OK" when the question has no action of its own. */
  action?: string;
  /** Destroys something that cannot be had back: drawn as such. */
  destructive?: boolean;
}

export async function ask(text: string, options: AskOptions = {}): Promise<boolean> {
  const h = host_bridge();
  if (h) {
    try {
      return (await h.invoke('confirm', { message: text, action: options.action ?? 'OK', destructive: options.destructive === true })) === true;
    } catch {
      return false;
    }
  }
  const c = (globalThis as { confirm?: (message: string) => boolean }).confirm;
  return typeof c === 'function' ? c.call(globalThis, text) === true : false;
}
