// Build settings of the signed-out views: the maker's web site (terms of use and privacy pages) and
// the sender address of the service's mails. A build can set them through esbuild `define`.
declare const __KIVORA_SITE_URL__: string | undefined;
declare const __KIVORA_MAIL_SENDER__: string | undefined;

export function site_url(): string {
  const v = typeof __KIVORA_SITE_URL__ === 'string' && __KIVORA_SITE_URL__ ? __KIVORA_SITE_URL__ : 'https://www.solvane.example';
  return v.replace(/\/+$/, '');
}

export function mail_sender(): string {
  return typeof __KIVORA_MAIL_SENDER__ === 'string' && __KIVORA_MAIL_SENDER__ ? __KIVORA_MAIL_SENDER__ : 'noreply@kivora.example';
}

export const terms_url = () => `${site_url()}/nutzungsbedingungen`;
export const privacy_url = () => `${site_url()}/datenschutz`;
