// Page-wide state shared by every module (one instance; the page is single-threaded).
// Views plug into the registry of views.js instead of being imported here.

export const page = {
  lang: 'en', // current language, "ru" or "en"
  isHostView: false,
  appVer: '',
  uploadEndpoints: { plan: '/api/plan', up: '/api/up' }, // the host console's are /api/host/…
  outName: 'To Mac',
  peerName: '', // the host name, known once logged in
  os: '', // the system the program runs on, "linux" or "windows", from /api/whoami
  noFirewall: false, // the host cannot change its firewall from here (no button for it)
  device: '', // this device's kind (device.js), for texts that name it
  textSpecs: new Map(), // element -> text spec, re-rendered on a language change
  pinLeadKey: 'pin.lead',
  pinErrInfo: null,
  sendBuilt: false,
};
