// What the tours and the guide consist of: their steps and where their texts are. Pure.
import { has } from '../i18n.js';
import { realPort } from './illus.js';

// Steps: id, the target's element id (a view may answer `tourTarget` instead),
// an illustration for when the target is not on screen, and whether the focus stays in the target.
export const TOURS = {
  host: [
    { id: 'addr', target: 'addrPanel', args: () => [realPort()] },
    { id: 'pin', target: 'pinRow' },
    { id: 'drop', target: 'drop' },
    { id: 'out', target: 'outCard' },
    { id: 'text', target: 'textCard' },
    { id: 'dir', target: 'dirCard' },
    { id: 'help', target: 'helpBox' },
  ],
  pin: [{ id: 'pin', target: 'pinForm', keep: true }],
  client: [
    { id: 'drop', target: 'drop' },
    { id: 'text', target: 'textCard' },
    { id: 'in', target: 'inCard' },
    { id: 'remote', target: 'remoteCard' },
    { id: 'prog', target: 'prog', illus: 'progress' },
  ],
};
export const PREFIX = { host: 'tour.h.', pin: 'tour.c.', client: 'tour.c.' };

export const SCEN = {
  mac2pc: { icons: ['laptop', 'pc'], arrow: '→', steps: ['run', 'net', 'url', 'pin', 'drop', 'progress', 'saved'] },
  pc2mac: { icons: ['pc', 'laptop'], arrow: '→', steps: ['run', 'net', 'dropPC', 'url', 'pin', 'fromPC', 'status'] },
  pc2pc: { icons: ['pc', 'pc'], arrow: '↔', steps: ['run', 'net', 'url', 'pin', 'drop', 'dropPC', 'fromPC'] },
  phone: { icons: ['phone', 'pc'], arrow: '↔', steps: ['run', 'net', 'url', 'pin', 'pick', 'fromPC'] },
  text: { icons: ['pc', 'phone'], arrow: '↔', steps: ['run', 'net', 'url', 'pin', 'type', 'see'] },
  onedesk: { icons: ['laptop', 'pc'], arrow: '⟷', steps: ['run', 'app', 'enable', 'connect', 'use', 'clip', 'files', 'hot'] },
};

// A scenario's own wording of a step when it has one, else the shared one.
export function stepKey(scen, step, part) {
  const own = `g.${scen}.${step}.${part}`;
  return has(own) ? own : `g.${step}.${part}`;
}

