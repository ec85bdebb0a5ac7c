// Stand-ins for main views that are built elsewhere; each shows its title so routing is visible.
export function PlaceholderView(props: { title: string }) {
  return (
    <div class="kv-page-head">
      <h1 class="kv-title">{props.title}</h1>
    </div>
  );
}
