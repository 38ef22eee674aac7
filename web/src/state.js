// Page-wide state shared by every module (one instance; the page is single-threaded).
// Views plug into the registry of views.js instead of being imported here.

export const P = {
  L: 'en', // current language, "ru" or "en"
  isHostView: false,
  appVer: '',
  EP: { plan: '/api/plan', up: '/api/up' },
  outName: 'To Mac',
  peerName: '',
  DYN: new Map(), // element -> text spec, re-rendered on a language change
  pinLeadKey: 'pin.lead',
  pinErrInfo: null,
  sendBuilt: false,
};
