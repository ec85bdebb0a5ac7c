// The IMAP server row (host, port, encryption) that both the first-mailbox wizard and a mailbox's
// edit form show; each passes its own id prefix so labels and tests find the fields.
import { Field, Input, Select } from '../ui';
import { ENCRYPTIONS, type ServerSettings } from './wizard_logic';

export function ServerFields(props: {
  /** `{prefix}-host`, `{prefix}-port`, `{prefix}-enc`. */
  idPrefix: string;
  class: string;
  value: ServerSettings;
  onChange: (patch: Partial<ServerSettings>) => void;
  hostPlaceholder?: string;
}) {
  const { idPrefix: id, value, onChange } = props;
  return (
    <div class={props.class}>
      <Field label="IMAP-Host" for={`${id}-host`}>
        <Input
          id={`${id}-host`}
          type="text"
          placeholder={props.hostPlaceholder}
          autoComplete="off"
          spellcheck={false}
          value={value.host}
          onInput={(e) => onChange({ host: e.currentTarget.value })}
        />
      </Field>
      <Field label="Port" for={`${id}-port`}>
        <Input id={`${id}-port`} type="number" min={1} max={65535} value={value.port} onInput={(e) => onChange({ port: e.currentTarget.value })} />
      </Field>
      <Field label="Verschlüsselung" for={`${id}-enc`}>
        <Select id={`${id}-enc`} value={value.encryption} onChange={(e) => onChange({ encryption: e.currentTarget.value })}>
          {ENCRYPTIONS.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </Select>
      </Field>
    </div>
  );
}
