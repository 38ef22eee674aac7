// Page-wide state shared by every module (one instance; the page is single-threaded).
// Later views plug into `hooks` instead of being imported here.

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

// Optional callbacks that other page parts install:
//   lang()            re-render on a language change (called in install order)
//   startText()/stopText()  the text pad's loop
//   uploadsFinished() a transfer session finished (reload the matching list)
//   titleCount()      unacknowledged incoming files, for the title prefix
//   hostTitleIP()     the host's main IP for the base title ('' = no network, null = unknown)
export const hooks = { lang: [] };
