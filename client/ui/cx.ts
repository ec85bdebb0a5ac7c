// Class names and the non-breaking space the components share.

/** Joins the class names that are set. */
export const cx = (...parts: Array<string | false | null | undefined>) => parts.filter(Boolean).join(' ');

export const NBSP = '\u00a0';
