// The update flow of the program, wired to the host. The alarm bell itself (polling, notifications,
// the tray's count) lives in the host; the page shows what the host reports.
import { in_host, relaunch_app, update_install, update_query } from '../core/host';
import type { UpdateHandle as HostUpdateHandle } from '../core/host';
import { create_update_flow, type HostProgressEvent, type InstallResult, type UpdateOffer } from './update';
import type { UpdateProgress } from './progress';

const updates = create_update_flow({
  in_host,
  update_query,
  update_install: (handle, on_event) =>
    update_install(handle as unknown as HostUpdateHandle, (p) => on_event(p as HostProgressEvent)),
  relaunch_app,
  warn: (...args) => console.warn(...args),
  error: (...args) => console.error(...args),
});

export const check_for_update = (): Promise<UpdateOffer | null> => updates.check_for_update();
export const install_update = (on_progress: (p: UpdateProgress) => void): Promise<InstallResult> =>
  updates.install_update(on_progress);
