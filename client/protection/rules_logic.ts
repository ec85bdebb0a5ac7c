// Pure rules of the rules view: the kind, match-type and action tables, the new-rule form, the list
// with its sections and rows, and the texts every answer of the service turns into.
import { format_time } from '../core/format';
import type { BadgeTone } from '../theme/looks';
import type { Loaded } from '../core/hooks';
import {
  created,
  error_code,
  is_object,
  list_answered,
  read_list,
  read_plan_limit,
  read_rule,
  server_error_text,
  succeeded,
  body_field,
} from '../core/records';
import type { MatchType, Outcome, Rule, RuleKind, ServiceResponse } from '../core/records';

// --- tables -------------------------------------------------------------------------------------

export interface KindInfo {
  kind: RuleKind;
  label: string;
  tone: BadgeTone;
  option: string;
  hint: string;
}

/** In the form's order: blacklist first. */
export const RULE_KINDS: readonly KindInfo[] = [
  {
    kind: 'blacklist',
    label: 'Blacklist',
    tone: 'dangerous',
    option: 'Blacklist — automatisch aussortieren',
    hint: 'Automatisch als gefährlich markieren',
  },
  {
    kind: 'whitelist',
    label: 'Whitelist',
    tone: 'clean',
    option: 'Whitelist — immer durchlassen',
    hint: 'Immer durchlassen, Scan überspringen',
  },
];

export interface MatchTypeInfo {
  match_type: MatchType;
  label: string;
  option: string;
  placeholder: string;
  help: string;
}

/** In the form's order. */
export const MATCH_TYPES: readonly MatchTypeInfo[] = [
  {
    match_type: 'from_addr',
    label: 'Absender-Adresse',
    option: 'Absender-Adresse (exakt)',
    placeholder: 'rechnung@beispiel-shop.de',
    help: 'exakte Mailadresse, Groß-/Kleinschreibung egal',
  },
  {
    match_type: 'from_domain',
    label: 'Absender-Domain',
    option: 'Absender-Domain',
    placeholder: 'beispiel-shop.de',
    help: 'alle Absender @…domain, Groß-/Kleinschreibung egal',
  },
  {
    match_type: 'from_name_contains',
    label: 'Absender-Name enth.',
    option: 'Absender-Name enthält',
    placeholder: 'Casino Royal',
    help: 'Substring im Anzeigenamen (case-insensitive)',
  },
  {
    match_type: 'subject_contains',
    label: 'Betreff enthält',
    option: 'Betreff enthält',
    placeholder: 'Rechnung',
    help: 'Substring im Subject (case-insensitive)',
  },
  {
    match_type: 'body_contains',
    label: 'Text enthält',
    option: 'Text enthält',
    placeholder: 'casino',
    help: 'Substring im Mail-Text-Preview (case-insensitive)',
  },
];

export type RuleAction = 'quarantine' | 'purge';

export interface ActionInfo {
  action: RuleAction;
  option: string;
  hint: string;
}

export const RULE_ACTIONS: readonly ActionInfo[] = [
  {
    action: 'quarantine',
    option: 'Auto-Quarantäne (Standard, umkehrbar)',
    hint: 'Verschiebt in den Quarantäne-Ordner. Wiederherstellbar.',
  },
  {
    action: 'purge',
    option: 'Sofort vernichten (IMAP EXPUNGE — kein Undo)',
    hint: 'Löscht per IMAP EXPUNGE. Kein Papierkorb, kein Undo.',
  },
];

export const PURGE_WARNING =
  'Passende Mails werden beim Scan direkt und unwiderruflich gelöscht. Nur mit sehr eindeutigen Mustern verwenden — false positives sind nicht zurückholbar.';

const find_kind = (kind: string) => RULE_KINDS.find((k) => k.kind === kind);
const find_type = (mt: string) => MATCH_TYPES.find((t) => t.match_type === mt);

export function match_type_info(mt: MatchType): MatchTypeInfo {
  return find_type(mt) ?? MATCH_TYPES[0]!;
}

export function action_info(action: RuleAction): ActionInfo {
  return RULE_ACTIONS.find((a) => a.action === action) ?? RULE_ACTIONS[0]!;
}

/** The kind's label, or the raw value when the table has none. */
export function kind_label(kind: string): string {
  return find_kind(kind)?.label ?? kind;
}

/** The match type's label in lists and messages, or the raw value when the table has none. */
export function match_type_label(mt: string): string {
  return find_type(mt)?.label ?? mt;
}

// --- the form -----------------------------------------------------------------------------------

export const NOTE_MAX = 200;

export interface RuleForm {
  kind: RuleKind;
  match_type: MatchType;
  pattern: string;
  note: string;
  action: RuleAction;
}

export const EMPTY_FORM: RuleForm = { kind: 'blacklist', match_type: 'from_addr', pattern: '', note: '', action: 'quarantine' };

/** Another kind keeps what was typed: the pattern means the same for either kind. */
export function with_kind(form: RuleForm, kind: RuleKind): RuleForm {
  return { ...form, kind };
}

/** Another match type empties the pattern: an address is no subject text and the other way round. */
export function with_match_type(form: RuleForm, match_type: MatchType): RuleForm {
  return match_type === form.match_type ? form : { ...form, match_type, pattern: '' };
}

/** The note is cut at its limit, also when pasted. */
export function with_note(form: RuleForm, note: string): RuleForm {
  const chars = Array.from(note);
  return { ...form, note: chars.length > NOTE_MAX ? chars.slice(0, NOTE_MAX).join('') : note };
}

/** Whether the action field shows: only a blacklist rule has an action. */
export function shows_action(form: RuleForm): boolean {
  return form.kind === 'blacklist';
}

export function has_pattern(form: RuleForm): boolean {
  return form.pattern.trim() !== '';
}

export const EMPTY_PATTERN_TEXT = 'Bitte ein Muster (Adresse/Domain/Subject) angeben.';

export interface RuleBody {
  kind: RuleKind;
  match_type: MatchType;
  pattern: string;
  note: string;
  action: RuleAction;
}

/** What "Regel anlegen" sends; a whitelist rule always goes with "quarantine". */
export function create_body(form: RuleForm): RuleBody {
  return {
    kind: form.kind,
    match_type: form.match_type,
    pattern: form.pattern.trim(),
    note: form.note.trim(),
    action: form.kind === 'blacklist' ? form.action : 'quarantine',
  };
}

/** After a created rule: kind, match type and action stay for the next one. */
export function after_create(form: RuleForm): RuleForm {
  return { ...form, pattern: '', note: '' };
}

/** "{kind label} · {match type label} „{pattern}"" */
export function describe_rule(r: Pick<Rule, 'kind' | 'match_type' | 'pattern'>): string {
  return `${kind_label(r.kind)} · ${match_type_label(r.match_type)} „${r.pattern}"`;
}

export const CREATE_NETWORK_ERROR = 'Netzwerkfehler beim Anlegen.';

const show = (n: number | null) => (n === null ? '?' : String(n));

/** The answer to "Regel anlegen"; `sent` is the body that went out. */
export function create_outcome(res: ServiceResponse, sent: RuleBody): Outcome {
  if (created(res)) {
    const item = body_field(res.body, 'item');
    const stored = is_object(item) ? read_rule(item).pattern : '';
    return { ok: true, text: `Regel angelegt: ${describe_rule({ ...sent, pattern: stored || sent.pattern })}` };
  }
  const limit = read_plan_limit(res);
  if (limit) {
    return {
      ok: false,
      text: `Free-Plan-Limit erreicht: ${show(limit.used)} von ${show(limit.limit)} Regeln in Nutzung. Upgrade auf Solo/Plus/Pro (unbegrenzt) im „Konto"-Tab.`,
    };
  }
  const code = error_code(res);
  if (code === 'empty_pattern') return { ok: false, text: 'Muster darf nicht leer sein.' };
  if (code === 'insert_failed') return { ok: false, text: 'Speichern fehlgeschlagen (DB).' };
  return { ok: false, text: `Anlegen fehlgeschlagen (HTTP ${res.status})` };
}

// --- the list -----------------------------------------------------------------------------------

/** A list load: 400 or above keeps the list shown and gives the server error. */
export function rules_loaded(res: ServiceResponse): Loaded<Rule[]> {
  if (!list_answered(res)) return { error: server_error_text(res) };
  return { data: read_list(res.body, read_rule).items };
}

/** The head's count: "keine Regeln" or "{w} Whitelist · {b} Blacklist". */
export function rules_count_text(rules: readonly Rule[]): string {
  if (rules.length === 0) return 'keine Regeln';
  const w = rules.filter((r) => r.kind === 'whitelist').length;
  const b = rules.filter((r) => r.kind === 'blacklist').length;
  return `${w} Whitelist · ${b} Blacklist`;
}

export interface RuleSection {
  kind: RuleKind;
  label: string;
  /** "{section hint} · {number of rules}" */
  hint: string;
  rules: Rule[];
}

/** Blacklist first, then whitelist, each only when it has rules; rules of other kinds are in neither. */
export function rule_sections(rules: readonly Rule[]): RuleSection[] {
  const out: RuleSection[] = [];
  for (const k of RULE_KINDS) {
    const mine = rules.filter((r) => r.kind === k.kind);
    if (mine.length > 0) out.push({ kind: k.kind, label: k.label, hint: `${k.hint} · ${mine.length}`, rules: mine });
  }
  return out;
}

export interface RuleRowView {
  kind_label: string;
  tone: BadgeTone;
  type_label: string;
  /** The "Sofort vernichten" badge: a blacklist rule that purges. */
  purge: boolean;
  created: string;
}

export const PURGE_BADGE = 'Sofort vernichten';
export const PURGE_BADGE_TITLE = 'Bei Treffer wird die Mail sofort per IMAP EXPUNGE gelöscht — kein Undo.';

export function rule_row(r: Rule): RuleRowView {
  const k = find_kind(r.kind);
  return {
    kind_label: k?.label ?? r.kind,
    tone: k?.tone ?? 'neutral',
    type_label: match_type_label(r.match_type),
    purge: r.kind === 'blacklist' && r.action === 'purge',
    created: `angelegt: ${format_time(r.created_at, 'date4')}`,
  };
}

// --- deleting -----------------------------------------------------------------------------------

export function delete_confirm_text(r: Rule): string {
  return (
    `Regel löschen?\n\n${describe_rule(r)}\n\n` +
    'Bereits verarbeitete Mails bleiben unverändert; künftige Mails werden nicht mehr durch diese Regel gefiltert.'
  );
}

export const DELETE_NETWORK_ERROR = 'Netzwerkfehler beim Löschen.';

/** The answer to "Löschen", and whether the list is loaded again (also when the rule was gone already). */
export function delete_outcome(res: ServiceResponse): { outcome: Outcome; reload: boolean } {
  if (succeeded(res)) return { outcome: { ok: true, text: 'Regel gelöscht.' }, reload: true };
  if (res.status === 404) return { outcome: { ok: false, text: 'Regel nicht mehr vorhanden (schon gelöscht?).' }, reload: true };
  return { outcome: { ok: false, text: `Löschen fehlgeschlagen (HTTP ${res.status})` }, reload: false };
}
