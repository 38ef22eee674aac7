// Page-wide state shared by every module (one instance; the page is single-threaded).
// Views plug into the registry of views.js instead of being imported here.

export const page = {
  lang: 'en', // current language, "ru" or "en"
  isHostView: false,
  appVer: '',
  uploadEndpoints: { plan: '/api/plan', up: '/api/up' }, // the host console's are /api/host/…
  outName: 'To Mac',
  peerName: '',
  textSpecs: new Map(), // element -> text spec, re-rendered on a language change
  pinLeadKey: 'pin.lead',
  pinErrInfo: null,
  sendBuilt: false,
};
