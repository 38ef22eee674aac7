// The registry of page parts. Each view (upload, text pad, lists, tours, …)
// adds itself once with the events it cares about; the shell raises events
// without knowing which views exist, so a new view needs no new global.
//
// Events (all optional; called in the order the views were added):
//   boot()                 before the first /api/whoami (the guide opens here)
//   buildSend()            once, the first time the send screen is entered
//   enterSend()            every time the send screen is entered
//   startHost()            once, the host console is entered
//   lang()                 the language changed: re-render
//   pinShown()             the PIN screen is shown (first or again)
//   authLost()             a request found the login gone (raised once by api.js;
//                          the shell then shows the PIN screen): stop background work
//   authRestored()         the next login after authLost: go on where it stopped
//   uploadsFinished()      a transfer session ended
//   toastClosed(), toastShow()  the toast's own buttons
//   textSaved()            the text pad saved a file on the PC (reload that list)
//   hostInfo()             the host's address, PIN or folder changed (the guide redraws)
//   pairingReset()         the host signed every device out: the QR codes' login token is new
//   closeOverlays(who)     the tour, guide or help menu `who` opens: the others close
//   openGuide(), startTour(n)   the help menu's items
// Questions (the answers of every view that answers are combined):
//   titleCount()   → number, summed: items still to acknowledge, for the title
//   hostTitleIP()  → string or null, first non-null: the host's main address
//   hostAddr(), hostPin(), saveDir()  → the host's main "ip:port", PIN and save
//                    folder for the guide's drawings (null while unknown)
//   tourTarget(tour, stepId) → the element a tour step points at, when it is
//                    not the element of the step's default id
//   hasTour(), guideIsOpen()  → true or null
// Single-threaded like the rest of the page.

const parts = [];

export function addView(part) {
  parts.push(part);
  return part;
}

export function emit(event, ...args) {
  for (const p of parts) if (typeof p[event] === 'function') p[event](...args);
}

// The first answer that is neither null nor undefined.
export function ask(question, ...args) {
  for (const p of parts) {
    if (typeof p[question] !== 'function') continue;
    const v = p[question](...args);
    if (v !== null && v !== undefined) return v;
  }
  return null;
}

export function sum(question, ...args) {
  let n = 0;
  for (const p of parts) {
    if (typeof p[question] !== 'function') continue;
    const v = Number(p[question](...args));
    if (Number.isFinite(v)) n += v;
  }
  return n;
}

// For tests: forget every view.
export function resetViews() {
  parts.length = 0;
}
