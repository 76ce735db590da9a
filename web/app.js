// The page: modules in, kestro's outcome for each, downloads, the report,
// and the listening panel (listen.js). Every conversion goes through the
// scripting face (kestro-page.js), as a test or another page would use it.
import {kestroPage} from './kestro-page.js';
import {outputName, isPt3Name} from './names.js';
import {Listening} from './listen.js';
import {zipSync} from './vendor/fflate/browser.js';

const $ = (id) => document.getElementById(id);
const entries = [];          // {name, bytes, result, row}, in the order they came
let conversions = Promise.resolve();
let badTableMessage = '';    // kestro's own words for a malformed table
const listening = new Listening({kestroPage, elements: $});

// ---- kestro's console text --------------------------------------------

// What kestro said after its banner: "OK" or its message, without the
// "Converting: NAME  " that stands before either.
export function outcomeOf(console, name) {
  const bannerEnd = console.lastIndexOf('\u255d\n\n');
  let said = bannerEnd >= 0 ? console.slice(bannerEnd + 3) : console;
  const converting = `Converting: ${name}  `;
  if (said.startsWith(converting)) said = said.slice(converting.length);
  return said.trim();
}

// ---- options -----------------------------------------------------------

function options() {
  return {report: $('option-report').checked, chip: $('option-chip').checked, volumes: volumeOption()};
}

// The volume table as kestro's option, or '' for the built-in one.
function volumeOption() {
  const text = $('option-volumes').value.trim();
  return text === '' ? '' : (/^\/v/i.test(text) ? text : `/v${text}`);
}

// kestro itself judges the table: a run with the option alone ends in its
// message for a malformed table, or in its usage text when the table is
// good. Text that kestro would not even take for the option gets the same
// message, as a malformed table.
async function checkVolumes() {
  const option = volumeOption();
  if (!badTableMessage) badTableMessage = outcomeOf((await kestroPage.convertWords(['/v'])).console, '');
  let message = '';
  if (option !== '') {
    if (!/^\/v[0-9,+\- \t]*$/i.test(option)) message = badTableMessage;
    else if ((await kestroPage.convertWords([option])).console.includes(badTableMessage)) message = badTableMessage;
  }
  $('volumes-message').textContent = message;
  return message === '';
}

// ---- files in ------------------------------------------------------------

async function readBytes(file) {
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch {
    return null;  // kestro gets a name it cannot open, and says so
  }
}

async function addFiles(files) {
  for (const file of files) {
    const entry = {name: file.name, bytes: await readBytes(file), result: null, row: null};
    entries.push(entry);
    addRow(entry);
    queueConversion(entry);
  }
  showFileList();
}

// A dropped folder's .pt3 files, as far as the browser lets the page read them.
async function filesOfEntry(entry, found) {
  if (entry.isFile) {
    if (isPt3Name(entry.name)) {
      found.push(await new Promise((resolve) => entry.file(resolve, () => resolve(unreadable(entry.name)))));
    }
    return;
  }
  const reader = entry.createReader();
  for (;;) {
    const batch = await new Promise((resolve) => reader.readEntries(resolve, () => resolve([])));
    if (batch.length === 0) break;
    for (const child of batch) await filesOfEntry(child, found);
  }
}

function unreadable(name) {
  return {name, arrayBuffer: () => Promise.reject(new Error('unreadable'))};
}

async function drop(dataTransfer) {
  $('folder-message').textContent = '';
  const items = [...(dataTransfer.items ?? [])];
  const canWalk = items.length > 0 && typeof items[0].webkitGetAsEntry === 'function';
  if (!canWalk) return addFiles([...dataTransfer.files]);
  const files = [];
  const folders = [];
  for (const item of items) {
    const entry = item.webkitGetAsEntry();
    if (entry == null) {
      const file = item.getAsFile();
      if (file) files.push(file);
    } else if (entry.isDirectory) {
      const found = [];
      await filesOfEntry(entry, found);
      folders.push({name: entry.name, count: found.length});
      files.push(...found);
    } else {
      files.push(await new Promise((resolve) => entry.file(resolve, () => resolve(unreadable(entry.name)))));
    }
  }
  const empty = folders.filter((folder) => folder.count === 0).map((folder) => folder.name);
  if (empty.length) $('folder-message').textContent = `No .pt3 files in the folder ${empty.join(', ')}.`;
  return addFiles(files);
}

// ---- conversions ---------------------------------------------------------

function queueConversion(entry) {
  conversions = conversions.then(() => convertEntry(entry));
  return conversions;
}

async function convertEntry(entry) {
  entry.result = null;
  renderRow(entry, 'converting…');
  try {
    entry.result = await kestroPage.convert(entry.name, entry.bytes, options());
    entry.outcome = outcomeOf(entry.result.console, entry.name);
  } catch (error) {
    entry.outcome = `The page failed: ${error.message}`;
  }
  renderRow(entry, entry.outcome);
  updateDownloadAll();
  if (listening.entry === entry) listening.load(entry);
}

async function convertAgain() {
  if (!(await checkVolumes())) return;
  for (const entry of entries) queueConversion(entry);
}

// ---- the list ------------------------------------------------------------

function showFileList() {
  $('empty').hidden = entries.length > 0;
  $('file-table').hidden = entries.length === 0;
}

function addRow(entry) {
  entry.row = document.createElement('tr');
  $('file-rows').append(entry.row);
}

function downloadLink(bytes, name, text) {
  const link = document.createElement('a');
  link.className = 'button';
  link.textContent = text;
  link.download = name;
  link.href = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
  return link;
}

function renderRow(entry, outcome) {
  const row = entry.row;
  for (const link of row.querySelectorAll('a[href^="blob:"]')) URL.revokeObjectURL(link.href);
  row.replaceChildren();
  const name = row.insertCell();
  name.textContent = entry.name;
  const said = row.insertCell();
  said.className = outcome === 'OK' ? 'ok' : 'refused';
  said.textContent = outcome;
  if (entry.result) said.title = entry.result.console;
  const downloads = row.insertCell();
  const actions = row.insertCell();
  const result = entry.result;
  if (!result) return;
  if (result.it) downloads.append(downloadLink(result.it, outputName(entry.name, '.it'), '.it'));
  if (result.report) downloads.append(downloadLink(result.report, outputName(entry.name, '.txt'), '.txt'));
  if (result.report) {
    const show = document.createElement('button');
    show.type = 'button';
    show.textContent = 'Report';
    show.addEventListener('click', () => showReport(entry));
    actions.append(show);
  }
  if (result.exitCode === 0 && result.it) {
    const listen = document.createElement('button');
    listen.type = 'button';
    listen.textContent = 'Listen';
    listen.addEventListener('click', () => listening.load(entry));
    actions.append(listen);
  }
}

function showReport(entry) {
  $('report-pane').hidden = false;
  $('report-name').textContent = outputName(entry.name, '.txt');
  $('report').textContent = new TextDecoder().decode(entry.result.report);
}

function updateDownloadAll() {
  const done = entries.filter((entry) => entry.result && (entry.result.it || entry.result.report));
  $('download-all').hidden = done.length < 2;
}

// Every module's .it and .txt in one zip; names as the downloads have them
// (fflate marks names outside ASCII as UTF-8).
function zipOfAll() {
  const files = {};
  for (const entry of entries) {
    const result = entry.result;
    if (!result) continue;
    if (result.it) files[outputName(entry.name, '.it')] = result.it;
    if (result.report) files[outputName(entry.name, '.txt')] = result.report;
  }
  return zipSync(files, {level: 6});
}

function downloadAll() {
  const link = downloadLink(zipOfAll(), 'kestro.zip', '');
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// ---- wiring --------------------------------------------------------------

$('choose-files').addEventListener('change', (event) => {
  addFiles([...event.target.files]);
  event.target.value = '';
});
$('choose-folder').addEventListener('change', (event) => {
  const files = [...event.target.files].filter((file) => isPt3Name(file.name));
  $('folder-message').textContent = files.length ? '' : 'No .pt3 files in that folder.';
  addFiles(files);
  event.target.value = '';
});
$('demo').addEventListener('click', async () => {
  const response = await fetch('demo.pt3');
  addFiles([new File([await response.arrayBuffer()], 'demo.pt3')]);
});
$('download-all').addEventListener('click', downloadAll);
for (const id of ['option-chip', 'option-report']) $(id).addEventListener('change', convertAgain);
$('option-volumes').addEventListener('change', convertAgain);

const dropZone = document.body;
dropZone.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
dropZone.addEventListener('dragleave', (event) => {
  if (event.relatedTarget == null) document.body.classList.remove('dragging');
});
dropZone.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  drop(event.dataTransfer);
});

// The page's own face for tests: the entries as the list shows them.
kestroPage.page = {
  addFiles,
  drop,
  entries: () => entries.map(({name, outcome, result}) => ({name, outcome, exitCode: result?.exitCode ?? null})),
  settled: () => conversions,
  checkVolumes,
  listening,
  zipOfAll,
};
