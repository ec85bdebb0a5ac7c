// Update progress as the banner shows it.

export type UpdatePhase = 'download' | 'install';

export interface UpdateProgress {
  phase: UpdatePhase;
  downloaded: number;
  total: number;
}

/** Whole percent, halves rounded up, at most 100; null while the package size is unknown. */
export function progress_percent(p: Pick<UpdateProgress, 'downloaded' | 'total'>): number | null {
  if (!(p.total > 0)) return null;
  // Integer arithmetic, so that exact halves are not lost to floating-point error.
  return Math.min(100, Math.floor((200 * p.downloaded + p.total) / (2 * p.total)));
}

/** The banner's text while installing. */
export function progress_text(p: UpdateProgress): string {
  if (p.phase === 'install') return 'Installiere Update … App startet gleich neu.';
  const percent = progress_percent(p);
  return percent === null ? 'Lade Update herunter … ' : `Lade Update herunter … ${percent} %`;
}
