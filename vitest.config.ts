import { defineConfig } from 'vitest/config';
import { cmake_settings } from './client/cmake_settings.mjs';

// The compiled-in service URL of CMakeLists.txt, never a build's override; the tests' own service is
// configured per test (core/testing.ts).
const { service } = cmake_settings({ env: false });

export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  define: { __KIVORA_SERVICE_URL__: JSON.stringify(service), __KIVORA_VERSION__: JSON.stringify('0.0.0-test') },
  test: {
    include: ['client/**/*.test.ts', 'client/**/*.test.tsx', 'tests/client/**/*.test.ts', 'tests/client/**/*.test.tsx'],
    passWithNoTests: true,
  },
});
