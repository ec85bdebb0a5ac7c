// What a view shows while it has nothing to show: empty, loading, skeleton.
import type { ComponentChildren } from 'preact';
import { Spinner } from './button';

export function EmptyBlock(props: { icon: ComponentChildren; children: ComponentChildren }) {
  return (
    <div class="kv-empty">
      <div class="kv-empty-icon">{props.icon}</div>
      {props.children}
    </div>
  );
}

export function LoadingBlock(props: { text?: string }) {
  return (
    <div class="kv-empty" aria-busy="true">
      <div class="kv-empty-icon">
        <Spinner />
      </div>
      <div>{props.text ?? 'Lade …'}</div>
    </div>
  );
}

export function SkeletonBar(props: { width?: number; height?: number; radius?: number }) {
  return (
    <span
      class="kv-skel"
      style={{ width: `${props.width ?? 120}px`, height: `${props.height ?? 10}px`, borderRadius: `${props.radius ?? 4}px` }}
    />
  );
}

export function SkeletonList(props: { rows?: number }) {
  const rows = Array.from({ length: props.rows ?? 4 }, (_, i) => i);
  return (
    <div class="kv-card-list" aria-busy="true">
      {rows.map((i) => (
        <div class="kv-msg kv-skel-row" key={i}>
          <div class="kv-msg-avatar" />
          <div class="kv-msg-main">
            <div class="kv-msg-from">
              <SkeletonBar width={140} />
            </div>
            <div class="kv-skel-line2">
              <SkeletonBar width={260} />
            </div>
          </div>
          <div class="kv-msg-meta">
            <SkeletonBar width={72} height={18} radius={999} />
          </div>
        </div>
      ))}
    </div>
  );
}
