// This device's kind from its browser, as the text pad names devices: texts
// that speak of "this device" name it ("download it back to the iPhone").
// Pure.

// ua: the user agent; touchPoints: navigator.maxTouchPoints (an iPad
// presents itself as a Mac and differs only by its touch screen).
export function deviceKind(ua, touchPoints = 0) {
  ua = String(ua || '');
  if (/iPhone|iPod/.test(ua)) return 'iphone';
  if (/iPad/.test(ua) || (/Macintosh/.test(ua) && touchPoints > 1)) return 'ipad';
  if (/Android/.test(ua)) return /Mobile/.test(ua) ? 'android' : 'androidTab';
  if (/Macintosh|Mac OS X/.test(ua)) return 'mac';
  if (/CrOS/.test(ua)) return 'chromebook';
  if (/Windows|Linux|X11/.test(ua)) return 'pc';
  return '';
}
