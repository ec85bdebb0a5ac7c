// Entry of the client document: styles, then the view tree into #app.
import './theme/fonts.css';
import './theme/theme.css';
import { render } from 'preact';
import { App } from './shell/app';
import { in_host } from './core/host';
import { wrap_tab } from './ui';

const root = document.getElementById('app');
if (root) {
  render(<App />, root);
  // In the program's window Tab past the page's end would leave the page for the window itself,
  // where nothing shows the focus; it goes round the page instead. A browser keeps its own way out
  // to its address bar.
  if (in_host()) document.addEventListener('keydown', (e) => wrap_tab(e, document.body));
  // Marks the first frame after mounting, for the start-time benchmark.
  requestAnimationFrame(() => setTimeout(() => performance.mark('kv-first-view'), 0));
}
