// The logo mark: a figure with glasses, drawn on a 550 × 1230 canvas. Primary shapes take the text
// colour, counter shapes the page background, so the counters read as cut-outs in both schemes.

const HEAD = 'M140 50 Q275 0 410 50 Q480 75 480 180 L480 310 C480 405 385 470 275 470 C165 470 70 405 70 310 L70 180 Q70 75 140 50 Z';
const BODY =
  'M165 515 L385 515 Q400 515 398 530 L385 640 Q398 700 420 760 L420 930 L287 1188 Q275 1208 263 1188 L130 930 L130 760 Q152 700 165 640 L152 530 Q150 515 165 515 Z';
const COLLAR = 'M230 515 L275 625 L320 515 Z';
const TIE = 'M268.5 632 L281.5 632 L281.5 700 L287.5 850 L287.5 1000 L275 1060 L262.5 1000 L262.5 850 L268.5 700 Z';

/** `height` fits the mark into a given height (the top bar); otherwise `width` sets its size. */
export function LogoMark(props: { width?: number; height?: number; title?: string; class?: string }) {
  const width = props.height !== undefined ? (props.height * 550) / 1230 : (props.width ?? 28);
  const title = props.title ?? 'solvane';
  return (
    <svg
      class={props.class ? `kv-mark ${props.class}` : 'kv-mark'}
      viewBox="0 0 550 1230"
      width={width}
      height={(width * 1230) / 550}
      role="img"
      aria-label={title}
      xmlns="http://www.w3.org/2000/svg"
    >
      <title>{title}</title>
      <path class="kv-mark-primary" d={HEAD} />
      <rect class="kv-mark-primary" x="20" y="170" width="510" height="140" rx="20" />
      <rect class="kv-mark-counter" x="55" y="195" width="175" height="90" rx="14" />
      <rect class="kv-mark-counter" x="320" y="195" width="175" height="90" rx="14" />
      <rect class="kv-mark-primary" x="260" y="215" width="30" height="18" />
      <path class="kv-mark-primary" d={BODY} />
      <path class="kv-mark-counter" d={COLLAR} />
      <path class="kv-mark-counter" d={TIE} />
    </svg>
  );
}
