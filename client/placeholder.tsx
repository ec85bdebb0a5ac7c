// Shown until the app root exists: proves the bundle, theme and fonts load.
import { LogoMark } from './theme/components';

export function App() {
  return (
    <div class="kv-login-wrap" style={{ minHeight: '100vh' }}>
      <div class="kv-login-card">
        <div class="kv-login-brand">
          <LogoMark width={48} title="SOLVANE" />
          <span class="kv-display" style={{ fontSize: '34px' }}>Kivora</span>
        </div>
        <div class="kv-login-sub">Phishing- und Newsletter-Schutz</div>
      </div>
    </div>
  );
}
