// The import/export page as an administrator meets it: Debian's Chromium,
// driven by playwright-core, against lighttpd serving two throw-away server
// roots, one with the login form and one with single sign-on behind the web
// server's password check (run.sh lays them out and starts the servers).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';

const env = (name) => {
    const v = process.env[name];
    if (!v) throw new Error(`${name} is not set: run this test through run.sh`);
    return v;
};
const base = env('IMEX_BASE_URL');
const root = env('IMEX_ROOT');
const shots = env('IMEX_SHOT_DIR');
const adminPassword = env('IMEX_ADMIN_PASSWORD');
const userPassword = env('IMEX_USER_PASSWORD');
const ssoBase = env('IMEX_SSO_BASE_URL');
const ssoRoot = env('IMEX_SSO_ROOT');
const ssoAdminPassword = env('IMEX_SSO_ADMIN_PASSWORD');
const ssoUserPassword = env('IMEX_SSO_USER_PASSWORD');

const imexDir = path.join(root, 'admin', 'imex');
const loginUrl = `${base}/cgi-bin/admin/sessmgr.cgi?act=getlogin`;
const statusUrl = `${base}/cgi-bin/admin/imex.cgi?act=get`;
// A System setting that the import must bring back.
const settingFile = path.join(root, 'munthttp', 'cgi-bin', 'prefer.conf');
const crossSiteMessage =
    'The request came from another site and was refused. Please use the page itself to make this change.';

let browser;
let admin;
let shotNo = 0;
let exportedFile;

const launchArgs = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];

// Each step of a chain needs the ones before it: after a failure the rest
// of the chain are skipped instead of failing for the same reason again.
function chain() {
    let broken = false;
    return (name, fn) => it(name, async (t) => {
        if (broken) {
            t.skip('an earlier step failed');
            return;
        }
        try {
            await fn(t);
        } catch (e) {
            broken = true;
            throw e;
        }
    });
}

async function shot(page, name) {
    shotNo += 1;
    const file = path.join(shots, `${String(shotNo).padStart(2, '0')}-${name}.png`);
    await page.screenshot({ path: file, fullPage: true });
}

function localDate(d) {
    const p = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}`;
}

// A context of its own per user: separate cookies.
const newContext = (options = {}) =>
    browser.newContext({ acceptDownloads: true, viewport: { width: 1100, height: 800 }, ...options });

async function logIn(page, name, password) {
    await page.goto(loginUrl);
    await page.fill('#name', name);
    await page.fill('#password', password);
    await Promise.all([page.waitForURL(/imex\.cgi\?act=get/), page.click('form button[type=submit]')]);
    await page.waitForLoadState('load');
}

// Downloads through the page's link; returns the suggested name, the bytes
// and the path of the saved copy.
async function download(page, type) {
    const before = localDate(new Date());
    const [dl] = await Promise.all([
        page.waitForEvent('download'),
        page.click(`a[href$="act=download&type=${type}"]`),
    ]);
    const saved = path.join(shots, `download-${type}-${dl.suggestedFilename()}`);
    await dl.saveAs(saved);
    return { name: dl.suggestedFilename(), dates: [before, localDate(new Date())], bytes: fs.readFileSync(saved), saved };
}

function validatedParts(file, serverRoot = root) {
    const out = execFileSync(path.join(serverRoot, 'bin', 'imex'),
        [path.join(serverRoot, 'admin', 'imex') + '/', 'validate', '-f', file], { encoding: 'utf8' });
    return out.split('\n').map((s) => s.trim()).filter((s) => ['Account', 'Index', 'System'].includes(s));
}

const visibleText = (page, sel) => page.locator(sel).first().innerText();

async function downloadLinksShown(page) {
    const shown = (type) => page.locator(`a[href$="act=download&type=${type}"]`).isVisible();
    return { export: await shown('export'), import: await shown('import') };
}

// The files' bytes (null for a missing file), to show that nothing changed.
const snapshot = (files) => files.map((f) => (fs.existsSync(f) ? fs.readFileSync(f) : null));

// The CRC-32 of zip and PNG, which ends an import/export file.
function crc32(bytes) {
    let c = ~0;
    for (const b of bytes) {
        c ^= b;
        for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return (~c >>> 0).toString(16).padStart(8, '0');
}

// An import/export file of one part holding the given files.
function settingsText(part, files) {
    let text = `VELTRANE-IMEX 1\nPART ${part} ${files.length}\n`;
    for (const [name, content] of files) text += `FILE ${Buffer.byteLength(content)} ${name}\n${content}\n`;
    return `${text}END ${crc32(Buffer.from(text))}\n`;
}

// How often the programs refused a request as cross-site, by their messages
// (the web server's log of their standard error).
function crossSiteRefusals(serverRoot, site) {
    const log = path.join(serverRoot, 'munthttp', 'logs', 'cgi-stderr.log');
    const text = fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '';
    return text.split('\n').filter((l) => l.includes(`[muntcgi] ERROR: cross-site request refused: ${site}`)).length;
}

async function waitFor(what, test, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    while (!test()) {
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 100));
    }
}

// Another origin on the same host: a page served from another port of
// 127.0.0.1. Browsers count every port of a host as the same site, so the
// requests that such a page makes to the administration programs carry the
// administrator's login cookie.
const foreignPages = new Map();
let foreignServer;
let foreignBase;

function startForeignSite() {
    foreignServer = http.createServer((req, res) => {
        const body = foreignPages.get(req.url);
        res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end(body || 'not found');
    });
    return new Promise((resolve, reject) => {
        foreignServer.once('error', reject);
        foreignServer.listen(0, '127.0.0.1', () => {
            foreignBase = `http://127.0.0.1:${foreignServer.address().port}`;
            resolve();
        });
    });
}

// A value that a page's script can hold: JSON, and no "</script>" inside.
const scriptValue = (v) => JSON.stringify(v).replace(/</g, '\\u003c');

before(async () => {
    fs.mkdirSync(shots, { recursive: true });
    // launch() starts Chromium on a fresh temporary profile and removes
    // it on close: nothing of an earlier run leaks in.
    browser = await chromium.launch({
        executablePath: process.env.IMEX_CHROMIUM || '/usr/bin/chromium',
        headless: true,
        args: launchArgs,
    });
    await startForeignSite();
});

after(async () => {
    if (browser) await browser.close();
    if (foreignServer) await new Promise((r) => foreignServer.close(r));
});

describe('administration page in a browser', () => {
    const step = chain();

    before(async () => {
        admin = await (await newContext()).newPage();
    });

    step('the site root leads to the login page', async () => {
        await admin.goto(base + '/');
        assert.match(admin.url(), /sessmgr\.cgi\?act=getlogin/);
        assert.equal(await visibleText(admin, 'h1'), 'Log in');
        await shot(admin, 'login');
    });

    step('a wrong password is refused with a message and no login cookie', async () => {
        await admin.fill('#name', 'admin');
        await admin.fill('#password', adminPassword + 'x');
        await Promise.all([admin.waitForNavigation(), admin.click('form button[type=submit]')]);
        assert.match(admin.url(), /sessmgr\.cgi/);
        assert.ok(await admin.locator('.alert').isVisible(), 'the login page shows why');
        const cookies = await admin.context().cookies();
        assert.ok(!cookies.some((c) => c.name === 'DOREZEZ' && c.value), 'no session for a wrong password');
        await shot(admin, 'login-refused');
    });

    step('the administrator logs in and sees the status page', async () => {
        await logIn(admin, 'admin', adminPassword);
        assert.equal(await visibleText(admin, 'h1'), 'System Import/Export Setting');
        assert.match(await visibleText(admin, '.user strong'), /^admin$/);
        assert.equal(await visibleText(admin, '.card:has(#export-title) .badge'), 'No record');
        assert.deepEqual(await downloadLinksShown(admin), { export: false, import: false },
            'nothing to download before the first export and import');
        await shot(admin, 'status');
    });

    step('exporting Account and System shows success', async () => {
        const form = admin.locator('form:has(input[name=act][value=export])');
        await form.locator('input[name=chkExAcc]').check();
        await form.locator('input[name=chkExIdx]').uncheck();
        await form.locator('input[name=chkExSys]').check();
        await Promise.all([admin.waitForURL(/imex\.cgi\?act=get/), form.locator('button[type=submit]').click()]);
        await admin.waitForSelector('body[data-export="success"]');
        assert.equal(await visibleText(admin, '.card:has(#export-title) .badge'), 'Succeeded');
        assert.deepEqual(await downloadLinksShown(admin), { export: true, import: false });
        await shot(admin, 'exported');
    });

    step('the export downloads under the date of today with the exported content', async () => {
        const dl = await download(admin, 'export');
        assert.ok(dl.dates.map((d) => d + '.txt').includes(dl.name), `file name ${dl.name}`);
        assert.deepEqual(dl.bytes, fs.readFileSync(path.join(imexDir, 'export.txt')));
        assert.deepEqual(validatedParts(dl.saved), ['Account', 'System']);
        exportedFile = dl.saved;
    });

    step('importing the download restores a changed setting', async () => {
        const original = fs.readFileSync(settingFile, 'utf8');
        const changed = original.replace(/^NumOfResult .*$/m, 'NumOfResult 50');
        assert.notEqual(changed, original, 'the setting to change is there');
        fs.writeFileSync(settingFile, changed);

        const form = admin.locator('form:has(input[name=act][value=import])');
        await form.locator('input[name=upFile]').setInputFiles(exportedFile);
        await form.locator('input[name=chkImAcc]').check();
        await form.locator('input[name=chkImSys]').check();
        await Promise.all([admin.waitForURL(/imex\.cgi\?act=get/), form.locator('button[type=submit]').click()]);

        const state = await admin.locator('body').getAttribute('data-import');
        assert.ok(['importing', 'success'].includes(state), `import state right after the request: ${state}`);
        if (state === 'importing') {
            assert.ok(await admin.locator('.card:has(#import-title) progress').isVisible(), 'a running import shows progress');
            assert.ok(await admin.locator('.notice.busy-only').isVisible(), 'and says that the page refreshes');
            await shot(admin, 'importing');
        }
        // The page refreshes itself while the import runs.
        await admin.waitForSelector('body[data-import="success"]', { timeout: 60000 });
        assert.equal(await visibleText(admin, '.card:has(#import-title) .badge'), 'Succeeded');
        assert.ok(!(await admin.locator('.card:has(#import-title) progress').isVisible()), 'no progress once done');
        assert.deepEqual(await downloadLinksShown(admin), { export: true, import: true });
        await shot(admin, 'imported');
        assert.equal(fs.readFileSync(settingFile, 'utf8'), original);
    });

    step('the backup taken before the import downloads with the changed setting', async () => {
        const dl = await download(admin, 'import');
        assert.ok(dl.dates.map((d) => `backup_${d}.txt`).includes(dl.name), `file name ${dl.name}`);
        assert.deepEqual(dl.bytes, fs.readFileSync(path.join(imexDir, 'import_backup.txt')));
        assert.deepEqual(validatedParts(dl.saved), ['Account', 'Index', 'System']);
        assert.ok(dl.bytes.includes('NumOfResult 50'), 'the backup holds the settings as they were before the import');
    });

    step('a file that is no settings file is refused with an error page that leads back', async () => {
        const before = fs.readFileSync(settingFile);
        const bogus = path.join(shots, 'not-settings.txt');
        fs.writeFileSync(bogus, 'NumOfResult 40\n');
        const form = admin.locator('form:has(input[name=act][value=import])');
        await form.locator('input[name=upFile]').setInputFiles(bogus);
        await form.locator('input[name=chkImSys]').check();
        await Promise.all([admin.waitForNavigation(), form.locator('button[type=submit]').click()]);
        assert.match(await visibleText(admin, '[role=alert] .message'), /not a valid settings file/);
        await shot(admin, 'import-refused');
        await Promise.all([admin.waitForURL(/imex\.cgi\?act=get/), admin.click('[role=alert] a[href$="imex.cgi?act=get"]')]);
        assert.equal(await admin.locator('body').getAttribute('data-import'), 'success', 'the last import stands');
        assert.deepEqual(fs.readFileSync(settingFile), before, 'nothing was imported');
    });

    step('a form on a page from another port cannot make the administrator export', async () => {
        const watched = ['export.txt', 'export_progress.desc'].map((f) => path.join(imexDir, f));
        const before = snapshot(watched);
        const refusedBefore = crossSiteRefusals(root, 'same-site');
        const target = `${base}/cgi-bin/admin/imex.cgi`;
        foreignPages.set('/export', `<!doctype html><title>Another site</title>
<form method="post" action="${target}"><input type="hidden" name="act" value="export">
<input type="hidden" name="chkExAcc" value="1"></form>
<script>document.forms[0].submit();</script>`);
        // Same cookies as the logged-in administrator's page.
        const page = await admin.context().newPage();
        await page.goto(`${foreignBase}/export`);
        await page.waitForURL(target);
        await page.waitForLoadState('load');
        assert.equal(await visibleText(page, '[role=alert] .message'), crossSiteMessage);
        await shot(page, 'cross-site-export');
        // The refusal comes after the session and privilege checks: the
        // request did carry the administrator's session.
        assert.equal(crossSiteRefusals(root, 'same-site'), refusedBefore + 1);
        assert.deepEqual(snapshot(watched), before, 'no export ran');
        await page.close();
    });

    step('a script on a page from another port cannot make the administrator import', async () => {
        // A sound settings file that would change a setting if imported.
        const current = fs.readFileSync(settingFile, 'utf8');
        const wanted = current.replace(/^NumOfResult .*$/m, 'NumOfResult 30');
        assert.notEqual(wanted, current);
        const upload = settingsText('System', [['munthttp/cgi-bin/prefer.conf', wanted]]);
        const uploadFile = path.join(shots, 'cross-site-upload.txt');
        fs.writeFileSync(uploadFile, upload);
        assert.deepEqual(validatedParts(uploadFile), ['System'], 'the upload is a valid settings file');

        const watched = [settingFile, ...['import.txt', 'import_backup.txt', 'import_progress.desc']
            .map((f) => path.join(imexDir, f))];
        const before = snapshot(watched);
        const refusedBefore = crossSiteRefusals(root, 'same-site');
        // A file input cannot be filled in by a page, but a script can post
        // the same multipart body, file part included, with the cookies; the
        // answer stays opaque to it.
        foreignPages.set('/import', `<!doctype html><title>Another site</title><body>
<script>
const data = new FormData();
data.append('act', 'import');
data.append('chkImSys', '1');
data.append('upFile', new Blob([${scriptValue(upload)}], { type: 'text/plain' }), 'settings.txt');
fetch(${scriptValue(`${base}/cgi-bin/admin/imex.cgi`)}, { method: 'POST', mode: 'no-cors', credentials: 'include', body: data })
    .then(() => { document.body.dataset.sent = 'yes'; }, (e) => { document.body.dataset.sent = 'failed: ' + e; });
</script>`);
        const page = await admin.context().newPage();
        await page.goto(`${foreignBase}/import`);
        await page.waitForSelector('body[data-sent]', { state: 'attached' });
        assert.equal(await page.locator('body').getAttribute('data-sent'), 'yes', 'the request was sent');
        await waitFor('the refusal in the programs\' log', () => crossSiteRefusals(root, 'same-site') > refusedBefore);
        assert.equal(crossSiteRefusals(root, 'same-site'), refusedBefore + 1);
        assert.deepEqual(snapshot(watched), before, 'no upload stored, no backup, no import');
        await page.close();
        // The administrator's own page still works and shows the last import.
        await admin.goto(statusUrl);
        assert.equal(await admin.locator('body').getAttribute('data-import'), 'success');
    });

    step('each language chosen on the login page carries to the status page', async () => {
        const page = await (await newContext()).newPage();
        const titles = {
            en: 'System Import/Export Setting',
            cht: '系統匯入／匯出設定',
            chs: '系统导入/导出设置',
            jp: 'システムのインポート／エクスポート設定',
        };
        for (const [lang, title] of Object.entries(titles)) {
            await page.goto(loginUrl);
            await page.click(`.langs a[href$="lang=${lang}"]`);
            await page.waitForLoadState('load');
            assert.equal(await page.locator('html').getAttribute('data-lang'), lang);
            await logIn(page, 'admin', adminPassword);
            assert.equal(await page.locator('html').getAttribute('data-lang'), lang);
            assert.equal(await visibleText(page, 'h1'), title);
            await shot(page, `status-${lang}`);
        }
        await page.context().close();
    });

    step('a user without the export privilege is refused with an error page that leads back', async () => {
        const page = await (await newContext()).newPage();
        const exportBefore = fs.readFileSync(path.join(imexDir, 'export.txt'));
        await logIn(page, 'viewer', userPassword);
        assert.equal(await visibleText(page, 'h1'), 'System Import/Export Setting');
        const form = page.locator('form:has(input[name=act][value=export])');
        await Promise.all([page.waitForNavigation(), form.locator('button[type=submit]').click()]);
        assert.match(page.url(), /imex\.cgi$/);
        assert.ok(await page.locator('[role=alert]').isVisible(), 'an error page');
        const message = await visibleText(page, '[role=alert] .message');
        assert.ok(message.length > 0, 'the error page says what went wrong');
        await shot(page, 'refused');
        const back = await Promise.all([page.waitForNavigation(), page.locator('main a[href]').first().click()]);
        assert.equal(back[0].status(), 200, 'the error page leads back to a working page');
        assert.deepEqual(fs.readFileSync(path.join(imexDir, 'export.txt')), exportBefore, 'no export ran');
        await page.context().close();
    });

    step('after logging out the page asks for a login again', async () => {
        await Promise.all([admin.waitForNavigation(), admin.click('a[href$="sessmgr.cgi?act=logout"]')]);
        await admin.waitForLoadState('load');
        assert.equal(await visibleText(admin, 'h1'), 'Log in');
        await shot(admin, 'logged-out');
        await admin.goto(statusUrl);
        assert.ok(await admin.locator('[role=alert]').isVisible(), 'the status page refuses');
        await shot(admin, 'session-ended');
        // The error page sends the browser on to the login page by itself.
        await admin.waitForURL(/sessmgr\.cgi\?act=getlogin/, { timeout: 15000 });
        await admin.waitForLoadState('load');
        assert.equal(await visibleText(admin, 'h1'), 'Log in');
    });
});

describe('single sign-on behind the web server', () => {
    const step = chain();
    const ssoImexDir = path.join(ssoRoot, 'admin', 'imex');
    const ssoStatusUrl = `${ssoBase}/cgi-bin/admin/imex.cgi?act=get`;
    let ssoAdmin;

    // A browser that answers the web server's password question itself.
    const signedOn = async (username, password) =>
        (await newContext({ httpCredentials: { username, password } })).newPage();

    step('the web server answers a browser without credentials with 401', async () => {
        // Headless Chromium turns a password question it cannot answer into
        // a failed navigation; the context's own requests show the answer.
        const context = await newContext();
        for (const url of [ssoStatusUrl, `${ssoBase}/cgi-bin/admin/sessmgr.cgi?act=getlogin`]) {
            const response = await context.request.get(url, { maxRedirects: 0 });
            assert.equal(response.status(), 401, url);
            assert.match(response.headers()['www-authenticate'] || '', /^Basic realm=/, url);
        }
        await assert.rejects((await context.newPage()).goto(ssoStatusUrl), /ERR_INVALID_AUTH_CREDENTIALS/);
        assert.ok(!(await context.cookies()).some((c) => c.name === 'DOREZEZ'), 'no session');
        await context.close();
    });

    step('an administrator authenticated by the web server gets the page without a login form', async () => {
        ssoAdmin = await signedOn('admin', ssoAdminPassword);
        const response = await ssoAdmin.goto(`${ssoBase}/`);
        assert.equal(response.status(), 200);
        assert.equal(ssoAdmin.url(), ssoStatusUrl);
        assert.equal(await visibleText(ssoAdmin, 'h1'), 'System Import/Export Setting');
        assert.match(await visibleText(ssoAdmin, '.user strong'), /^admin$/);
        assert.equal(await ssoAdmin.locator('#password').count(), 0, 'no login form');
        const cookies = await ssoAdmin.context().cookies();
        assert.ok(cookies.some((c) => c.name === 'DOREZEZ' && c.value), 'the page started a session');
        await shot(ssoAdmin, 'sso-admin');
    });

    step('the signed-on administrator exports', async () => {
        const form = ssoAdmin.locator('form:has(input[name=act][value=export])');
        await form.locator('input[name=chkExAcc]').check();
        await form.locator('input[name=chkExIdx]').uncheck();
        await form.locator('input[name=chkExSys]').uncheck();
        await Promise.all([ssoAdmin.waitForURL(/imex\.cgi\?act=get/), form.locator('button[type=submit]').click()]);
        await ssoAdmin.waitForSelector('body[data-export="success"]');
        assert.equal(await visibleText(ssoAdmin, '.card:has(#export-title) .badge'), 'Succeeded');
        assert.deepEqual(validatedParts(path.join(ssoImexDir, 'export.txt'), ssoRoot), ['Account']);
        await shot(ssoAdmin, 'sso-admin-exported');
        await ssoAdmin.context().close();
    });

    step('a plain user authenticated by the web server gets the page and is refused the export', async () => {
        const page = await signedOn('joe', ssoUserPassword);
        const exportBefore = snapshot([path.join(ssoImexDir, 'export.txt')]);
        await page.goto(ssoStatusUrl);
        assert.equal(await visibleText(page, 'h1'), 'System Import/Export Setting');
        assert.match(await visibleText(page, '.user strong'), /^joe$/);
        assert.equal(await page.locator('#password').count(), 0, 'no login form');
        await shot(page, 'sso-user');
        const form = page.locator('form:has(input[name=act][value=export])');
        await Promise.all([page.waitForNavigation(), form.locator('button[type=submit]').click()]);
        assert.equal(await visibleText(page, '[role=alert] .message'), 'You do not have permission to perform this action.');
        await shot(page, 'sso-user-refused');
        assert.deepEqual(snapshot([path.join(ssoImexDir, 'export.txt')]), exportBefore, 'no export ran');
        await page.context().close();
    });
});
