import { test } from 'node:test';
import assert from 'node:assert/strict';
import { folderPicking } from '../../src/upload/caps.js';

const input = { webkitdirectory: false };
const iphone = 'Mozilla/5.0 (iPhone; CPU iPhone OS 18_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.2 Mobile/15E148 Safari/604.1';
const ipadDesktop = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.2 Safari/605.1.15';
const firefoxIos = 'Mozilla/5.0 (iPhone; CPU iPhone OS 18_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) FxiOS/133.0 Mobile/15E148 Safari/605.1.15';

test('folder picking: offered on desktops, not on iPhones and iPads (whatever their browser), nor without the attribute', () => {
  assert.equal(folderPicking({ userAgent: ipadDesktop, maxTouchPoints: 0 }, input), true, 'a Mac');
  assert.equal(folderPicking({ userAgent: 'Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0', maxTouchPoints: 0 }, input), true);
  assert.equal(folderPicking({ userAgent: iphone, maxTouchPoints: 5 }, input), false);
  assert.equal(folderPicking({ userAgent: firefoxIos, maxTouchPoints: 5 }, input), false);
  assert.equal(folderPicking({ userAgent: ipadDesktop, maxTouchPoints: 5 }, input), false, 'an iPad asking for the desktop page');
  assert.equal(folderPicking({ userAgent: ipadDesktop, maxTouchPoints: 0 }, {}), false, 'an input without webkitdirectory');
});
