import { test } from 'node:test';
import assert from 'node:assert/strict';
import { page } from '../../src/state.js';
import { I18N, t, tr, has, tv, infoText, specText } from '../../src/i18n.js';

test('both dictionaries hold the same keys', () => {
  const en = Object.keys(I18N.en).sort();
  // Russian alone needs some words in more than one case ("dev.android.prep").
  const cases = (k) => /\.(acc|prep)$/.test(k) && k.replace(/\.(acc|prep)$/, '') in I18N.ru;
  const ru = Object.keys(I18N.ru).filter((k) => !cases(k)).sort();
  assert.deepEqual(ru, en);
});

test('every client wording has a host twin and the reverse', () => {
  // The words both views share but say differently (the lists have their own, one-sided keys).
  const keys = Object.keys(I18N.en);
  const shared = /^[ch]\.(drop(Idle|More|Again|Lead)|files|dir|overlay|sending|allDone|noSpace|diskErr|noNet|already|cancelQ|readErr|txSaved)$/;
  for (const k of keys.filter((k) => shared.test(k))) {
    const twin = (k[0] === 'c' ? 'h' : 'c') + k.slice(1);
    assert.ok(has(twin), twin);
  }
  assert.equal(keys.filter((k) => shared.test(k)).length, 2 * 16);
});

test('every server message key has a translation in both languages', () => {
  const codes = ['bad_request', 'pin_required', 'host_only', 'too_many', 'bad_pin', 'list_too_big', 'bad_path',
    'empty_name', 'too_deep', 'bad_size', 'bad_params', 'need_length', 'chunk_too_big', 'too_much_data', 'disk_error',
    'create_failed', 'write_failed', 'save_failed', 'open_failed', 'fw_failed', 'remove_failed', 'remove_gone', 'sendto_failed',
    'no_files', 'text_too_big', 'text_rate', 'text_conflict', 'text_empty', 'text_no_hist', 'upd_net', 'upd_server',
    'upd_sig', 'upd_bad', 'upd_disk', 'upd_perm', 'upd_notready', 'upd_restart'];
  for (const c of codes) {
    assert.equal(typeof I18N.en['err.' + c], 'string', c);
    assert.equal(typeof I18N.ru['err.' + c], 'string', c);
    assert.doesNotMatch(I18N.en['err.' + c], /%s|'/, c);
  }
});

test('lookup falls back to English, then to the key itself', () => {
  const saved = I18N.ru['pin.btn'];
  delete I18N.ru['pin.btn'];
  try {
    assert.equal(tr('ru', 'pin.btn'), 'Connect');
  } finally {
    I18N.ru['pin.btn'] = saved;
  }
  assert.equal(tr('ru', 'no.such.key'), 'no.such.key');
  assert.equal(tr('en', 'no.such.key', [1, 2]), 'no.such.key');
});

test('placeholders take their arguments and keep the ones without', () => {
  const cases = [
    ['errStatus', [], 'Error {0}'],
    ['errStatus', [404], 'Error 404'],
    ['of', ['1 KB'], '1 KB of {1}'],
    ['of', ['1 KB', '2 KB'], '1 KB of 2 KB'],
    ['err.too_many', ['30'], 'Too many wrong attempts. Wait 30 s.'],
  ];
  for (const [k, args, want] of cases) assert.equal(tr('en', k, args), want, k);
  assert.deepEqual(tr('ru', 'units'), ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ']);
});

test('counted files follow the plural rules of each language', () => {
  const ru = [[0, '0 файлов'], [1, '1 файл'], [2, '2 файла'], [3, '3 файла'], [5, '5 файлов'], [11, '11 файлов'],
    [12, '12 файлов'], [14, '14 файлов'], [21, '21 файл'], [22, '22 файла'], [111, '111 файлов'], [112, '112 файлов'], [101, '101 файл']];
  for (const [n, want] of ru) assert.equal(tr('ru', 'files', [n]), want, String(n));
  assert.equal(tr('ru', 'filesGen', [1]), '1 файла');
  assert.equal(tr('ru', 'filesGen', [3]), '3 файлов');
  const en = [[0, '0 files'], [1, '1 file'], [2, '2 files'], [21, '21 files']];
  for (const [n, want] of en) assert.equal(tr('en', 'files', [n]), want, String(n));
  assert.equal(tr('en', 'st.doneExcept', [1]), '1 file not sent — see the list below');
  assert.equal(tr('ru', 'st.doneExcept', [2]), 'Не отправлено: 2 файла — см. список ниже');
});

test('tv picks the client or the host wording', () => {
  page.lang = 'en';
  page.isHostView = false;
  assert.equal(tv('dropIdle'), 'Drop files or folders here');
  page.isHostView = true;
  assert.equal(tv('dropIdle'), 'Drop files for the Mac here');
  page.isHostView = false;
});

test('infoText shows a server error in the page language, with fallbacks', () => {
  page.lang = 'en';
  page.os = 'windows';
  const cases = [
    [null, ''],
    [undefined, ''],
    ['plain text', 'plain text'],
    [{ key: 'pin.short' }, 'Enter the PIN from the Windows screen'],
    [{ key: 'errStatus', args: [500] }, 'Error 500'],
    [{ code: 'bad_pin', msg: 'Неверный PIN-код', status: 403 }, 'Wrong PIN'],
    [{ code: 'too_many', args: ['12'], msg: 'x', status: 429 }, 'Too many wrong attempts. Wait 12 s.'],
    [{ code: 'brand_new', msg: 'Server says no', status: 400 }, 'Server says no'],
    [{ code: 'brand_new', status: 418 }, 'Error 418'],
    [{ status: 0, net: true }, 'No link to Talmora Transfer — check that the program is running'],
    [{}, 'Something went wrong'],
  ];
  for (const [x, want] of cases) assert.equal(infoText(x), want, JSON.stringify(x));
  page.lang = 'ru';
  assert.equal(infoText({ code: 'bad_pin', msg: 'Wrong PIN', status: 403 }), 'Неверный PIN-код');
  assert.equal(infoText({ code: 'brand_new', msg: 'Server says no', status: 400 }), 'Server says no');
  assert.equal(specText('pin.btn'), 'Подключиться');
  assert.equal(specText({ key: 'errStatus', args: [7] }), 'Ошибка 7');
  page.lang = 'en';
  page.os = '';
});

test('the quoted texts are exact', () => {
  page.lang = 'en';
  page.os = 'windows';
  assert.equal(t('noConn'), 'No link to Talmora Transfer — check that the program is running');
  assert.equal(t('boot.err'), 'Can’t reach the computer. Make sure Talmora Transfer is running on Windows. Retrying…');
  assert.equal(t('pin.again'), 'The Windows computer is asking for the PIN again. The transfer will continue after that.');
  assert.equal(t('pin.short'), 'Enter the PIN from the Windows screen');
  assert.equal(t('diskSuffix'), '. Free up space (or check the disk) and press “Resume”.');
  assert.equal(t('title.pct', 42), '42% — Talmora Transfer');
  assert.equal(t('c.overlay'), 'Release to send the files to Windows');
  assert.equal(t('h.sending', 'To Mac'), 'Copying to the “To Mac” folder…');
  page.os = '';
});

test('the Linux build names the computer by its host name or as "the computer", never Windows', () => {
  const all = (lang) => Object.keys(I18N.en).map((k) => tr(lang, k, [1, 2, 3])).filter((v) => typeof v === 'string');
  for (const os of ['linux', '']) {
    page.os = os;
    for (const name of ['', 'kitchen-pc']) {
      page.peerName = name;
      for (const lang of ['en', 'ru']) for (const v of all(lang)) assert.doesNotMatch(v, /Windows/, `${os} ${lang}: ${v}`);
    }
  }
  page.peerName = 'kitchen-pc';
  assert.equal(tr('en', 'c.allDone'), '✓ All files are on kitchen-pc');
  assert.equal(tr('ru', 'c.remoteTitle'), 'Файлы на компьютере kitchen-pc');
  assert.equal(tr('ru', 'c.overlay'), 'Отпустите, чтобы отправить файлы на компьютер kitchen-pc');
  page.peerName = '';
  assert.equal(tr('en', 'c.remoteTitle'), 'Files on the computer');
  assert.equal(tr('ru', 'c.allDone'), '✓ Все файлы на этом компьютере');
  page.device = 'iphone';
  assert.equal(tr('en', 'c.readErr').slice(0, 38), 'Couldn’t read the file on the iPhone —');
  page.device = 'android';
  assert.match(tr('ru', 'c.readErr'), /^Не удалось прочитать файл на Android-телефоне —/);
  page.device = '';
  assert.match(tr('ru', 'c.remoteDesc', ['x']), /скачать его обратно на это устройство\.$/);
  assert.match(tr('en', 'c.remoteDesc', ['x']), /download it back to the device\.$/);
  assert.equal(tr('ru', 'c.already', [1]), 'уже был на этом компьютере');
  assert.equal(tr('ru', 'c.already', [21]), 'уже был на этом компьютере');
  assert.equal(tr('ru', 'c.already', [11]), 'уже были на этом компьютере');
  page.os = 'windows';
  assert.equal(tr('en', 'c.allDone'), '✓ All files are on Windows');
  page.os = '';
});
