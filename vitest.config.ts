import { defineConfig } from 'vitest/config';

export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  define: { __KIVORA_SERVICE_URL__: JSON.stringify('https://app.kivora.example/wp-json/solvane-kivora/v1/'), __KIVORA_VERSION__: JSON.stringify('0.0.0-test') },
  test: {
    include: ['client/**/*.test.ts', 'client/**/*.test.tsx', 'tests/client/**/*.test.ts', 'tests/client/**/*.test.tsx'],
    passWithNoTests: true,
  },
});
