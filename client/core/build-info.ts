// Values fixed when the bundle is built (see client/build.mjs).
import { host_bridge } from './host';

declare const __KIVORA_VERSION__: string | undefined;

/** The version the bundle was built as (root CMakeLists.txt). */
export const BUILD_VERSION: string = typeof __KIVORA_VERSION__ === 'string' ? __KIVORA_VERSION__ : '0.0.0-dev';

/** The running program's version: the host's own value inside the host, else the bundle's. */
export function app_version(): string {
  const v = host_bridge()?.config?.version;
  return typeof v === 'string' && v ? v : BUILD_VERSION;
}
