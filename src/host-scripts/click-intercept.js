// Injected into the program's document after the bridge. A click on a link that asks for a new
// window (target "_blank", or Ctrl/Shift held) would otherwise make the web view try to open one;
// such links go to the desktop's default program instead and the document stays where it is.
// Registered on the window in the bubbling phase, so a page handler that cancels the click wins.
(() => {
  const schemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target;
    const link = start && typeof start.closest === 'function' ? start.closest('a[href], area[href]') : null;
    if (!link) return;
    const newWindow = (link.getAttribute('target') || '').toLowerCase() === '_blank';
    if (!newWindow && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return;
    }
    if (!schemes.has(url.protocol)) return;
    const host = window.kivoraHost;
    if (!host) return;
    event.preventDefault();
    host.invoke('open_external', { url: url.href }).catch(() => {});
  });
})();
