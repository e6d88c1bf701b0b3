// The web release scored as visitors' browsers score it: Lighthouse (pinned by
// bench/lighthouse/package-lock.json) with its default, mobile preset (a mid-range phone on a
// slow 4G line, simulated) in Debian's headless Chromium, RUNS times against URL; prints one line
// of JSON: each run's four category scores, cumulative layout shift, total blocking time and
// largest contentful paint, and the median of each.
//
//   node lighthouse.js LIGHTHOUSE_MODULES URL RUNS
//
// LIGHTHOUSE_MODULES is the node_modules folder Lighthouse is installed in: it is an ES module,
// which NODE_PATH does not reach.
'use strict';

const path = require('path');
const { pathToFileURL } = require('url');

const [modules, url, runsText] = process.argv.slice(2);
const runs = Number(runsText) || 5;

const load = async (name, file) =>
    import(pathToFileURL(path.join(modules, name, file)).href);

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function main() {
    const lighthouse = (await load('lighthouse', 'core/index.js')).default;
    const chromeLauncher = await load('chrome-launcher', 'dist/index.js');
    const results = [];
    for (let run = 0; run < runs; ++run) {
        // A fresh browser each time: nothing cached from the run before.
        const chrome = await chromeLauncher.launch({
            chromePath: '/usr/bin/chromium',
            chromeFlags: ['--headless=new', '--no-sandbox', '--enable-unsafe-swiftshader',
                          '--use-angle=swiftshader'],
        });
        try {
            const { lhr } = await lighthouse(url, { port: chrome.port, output: 'json',
                                                    logLevel: 'error' });
            if (lhr.runtimeError)
                throw new Error(`${lhr.runtimeError.code}: ${lhr.runtimeError.message}`);
            const score = (name) => Math.round(lhr.categories[name].score * 100);
            const audit = (name) => lhr.audits[name].numericValue;
            results.push({
                performance: score('performance'),
                accessibility: score('accessibility'),
                bestPractices: score('best-practices'),
                seo: score('seo'),
                layoutShift: audit('cumulative-layout-shift'),
                blockingMs: audit('total-blocking-time'),
                largestPaintMs: audit('largest-contentful-paint'),
                largestPaintElement: lhr.audits['largest-contentful-paint-element']?.details
                    ?.items?.[0]?.items?.[0]?.node?.snippet || null,
            });
        } finally {
            await chrome.kill();
        }
    }
    const medians = {};
    for (const key of Object.keys(results[0]).filter((k) => typeof results[0][k] === 'number'))
        medians[key] = median(results.map((r) => r[key]));
    console.log(JSON.stringify({ runs: results, medians }));
}

main().catch((error) => {
    console.error(error.message);
    process.exit(1);
});
