// What the page and the host both say or decide, from the one table common/texts.json (the host's
// build makes its C++ constants of the same file). Placeholders in braces are filled by `filled`.
import table from '../../common/texts.json';

export const TEXTS: Readonly<typeof table.texts> = table.texts;
/** The texts of a failed quarantine or clean-up, by the service's error code. */
export const ACTION_ERRORS: Readonly<Record<string, string>> = table.action_errors;
export const SETTINGS_KEYS: Readonly<typeof table.settings_keys> = table.settings_keys;
export const NUMBERS: Readonly<typeof table.numbers> = table.numbers;

/** A text of the table with its placeholders ("{status}") filled in; an unknown one stays. */
export function filled(text: string, values: Readonly<Record<string, string | number>>): string {
  return text.replace(/\{([a-z_]+)\}/gu, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
