// Values fixed when the bundle is built (see client/build.mjs).
declare const __KIVORA_VERSION__: string | undefined;

/** The program version; inside the host the host's own value wins. */
export const BUILD_VERSION: string = typeof __KIVORA_VERSION__ === 'string' ? __KIVORA_VERSION__ : '0.0.0-dev';
