// The view tree mounted by main.tsx: the shell's `App` when it exists, else a placeholder
// (the build resolves this name).
declare module 'kivora:app-root' {
  import type { FunctionComponent } from 'preact';
  export const App: FunctionComponent;
}
