import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['client/**/*.test.ts', 'client/**/*.test.tsx', 'tests/client/**/*.test.ts', 'tests/client/**/*.test.tsx'],
    passWithNoTests: true,
  },
});
