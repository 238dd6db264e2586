// The import/export page as an administrator meets it: Debian's Chromium,
// driven by playwright-core, against lighttpd serving a throw-away server
// root (run.sh lays it out and starts the server).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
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

const imexDir = path.join(root, 'admin', 'imex');
const loginUrl = `${base}/cgi-bin/admin/sessmgr.cgi?act=getlogin`;
const statusUrl = `${base}/cgi-bin/admin/imex.cgi?act=get`;
// A System setting that the import must bring back.
const settingFile = path.join(root, 'munthttp', 'cgi-bin', 'prefer.conf');

let browser;
let admin;
let shotNo = 0;
let broken = false;
let exportedFile;

const launchArgs = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];

// Each step needs the ones before it: after a failure the rest are skipped
// instead of failing for the same reason again.
function step(name, fn) {
    it(name, async (t) => {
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
const newContext = () => browser.newContext({ acceptDownloads: true, viewport: { width: 1100, height: 800 } });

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

function validatedParts(file) {
    const out = execFileSync(path.join(root, 'bin', 'imex'), [imexDir + '/', 'validate', '-f', file], { encoding: 'utf8' });
    return out.split('\n').map((s) => s.trim()).filter((s) => ['Account', 'Index', 'System'].includes(s));
}

const visibleText = (page, sel) => page.locator(sel).first().innerText();

async function downloadLinksShown(page) {
    const shown = (type) => page.locator(`a[href$="act=download&type=${type}"]`).isVisible();
    return { export: await shown('export'), import: await shown('import') };
}

describe('administration page in a browser', () => {
    before(async () => {
        fs.mkdirSync(shots, { recursive: true });
        // launch() starts Chromium on a fresh temporary profile and removes
        // it on close: nothing of an earlier run leaks in.
        browser = await chromium.launch({
            executablePath: process.env.IMEX_CHROMIUM || '/usr/bin/chromium',
            headless: true,
            args: launchArgs,
        });
        admin = await (await newContext()).newPage();
    });

    after(async () => {
        if (browser) await browser.close();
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
