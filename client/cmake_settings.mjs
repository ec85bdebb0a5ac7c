// Version and service URL as the root CMakeLists.txt defines them: one definition for the host,
// the client bundle and the client's tests.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

/** `{version, service}`; KIVORA_BUILD_SERVICE_URL replaces the service URL of a build when `env` says so. */
export function cmake_settings({ env = true } = {}) {
  const text = readFileSync(join(root, 'CMakeLists.txt'), 'utf8');
  const version = /project\(\s*Kivora\s+VERSION\s+([0-9][0-9.]*)/.exec(text)?.[1];
  const service = /set\(\s*KIVORA_SERVICE_URL\s+"([^"]+)"/.exec(text)?.[1];
  if (!version || !service) throw new Error('CMakeLists.txt: version or KIVORA_SERVICE_URL not found');
  return { version, service: (env && process.env.KIVORA_BUILD_SERVICE_URL) || service };
}
