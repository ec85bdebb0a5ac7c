// Entry of the client document: styles, then the view tree into #app.
import './theme/fonts.css';
import './theme/theme.css';
import { render } from 'preact';
import { App } from './shell/app';

const root = document.getElementById('app');
if (root) {
  render(<App />, root);
  // Marks the first frame after mounting, for the start-time benchmark.
  requestAnimationFrame(() => setTimeout(() => performance.mark('kv-first-view'), 0));
}
