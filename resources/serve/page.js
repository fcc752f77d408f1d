// SPDX-License-Identifier: GPL-3.0-or-later
// The line's page: asks the interface for news every poll period and shows
// it. Every value from the record is put on the page as text (textContent,
// createElement), never as markup, and this script is the page's only one,
// so that the Content-Security-Policy can forbid any other.
'use strict';

(function () {
  const shownRows = 50;
  const tokenKey = 'vostrel-line-token';
  const answerBoundMs = 5000;
  let pollMs = 1000;
  let timer = null;

  const byId = (id) => document.getElementById(id);

  function element(tag, text, className) {
    const e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = String(text);
    if (className) e.className = className;
    return e;
  }

  function pad(n) {
    return String(n).padStart(2, '0');
  }

  // Local time; the date too when it is not today.
  function timeText(iso) {
    if (!iso) return '–';
    const t = new Date(iso);
    if (isNaN(t.getTime())) return '–';
    const clock = pad(t.getHours()) + ':' + pad(t.getMinutes()) + ':' + pad(t.getSeconds());
    const now = new Date();
    if (t.toDateString() === now.toDateString()) return clock;
    return t.getFullYear() + '-' + pad(t.getMonth() + 1) + '-' + pad(t.getDate()) + ' ' + clock;
  }

  function yieldText(counts) {
    return typeof counts.yield === 'number' ? (counts.yield * 100).toFixed(1) + ' %' : '–';
  }

  function minutesSince(iso) {
    return Math.floor((Date.now() - new Date(iso).getTime()) / 60000);
  }

  function say(state, text) {
    document.body.dataset.state = state;
    byId('state').textContent = text;
  }

  function figure(label, value, field, className) {
    const box = element('div', null, 'figure' + (className ? ' ' + className : ''));
    const number = element('span', value, 'value');
    number.dataset.field = field;
    box.append(number, element('span', label, 'label'));
    return box;
  }

  function programmerTable(programmers) {
    const table = element('table', null, 'programmers');
    const head = element('tr');
    for (const title of ['Programmer', 'Passed', 'Failed', 'Interr.', 'Failed in a row']) head.append(element('th', title));
    table.append(element('thead'));
    table.tHead.append(head);
    const body = element('tbody');
    for (const p of programmers) {
      const line = element('tr');
      line.dataset.serial = p.serial_number;
      line.append(element('td', p.serial_number || '–'));
      line.append(element('td', p.today.passed, 'n'));
      line.append(element('td', p.today.failed, 'n'));
      line.append(element('td', p.today.interrupted, 'n'));
      const run = element('td', p.failures_in_row, 'n' + (p.failures_in_row >= 3 ? ' alarm' : ''));
      run.dataset.field = 'failures_in_row';
      line.append(run);
      body.append(line);
    }
    table.append(body);
    return table;
  }

  function stationCard(s) {
    const card = element('article', null, 'card' + (s.quiet ? ' quiet' : ''));
    card.dataset.station = s.station;
    const title = element('header');
    const name = element('h2', s.station || '(no station)');
    name.dataset.field = 'station';
    title.append(name);
    if (s.quiet) {
      const badge = element('span', 'quiet ' + minutesSince(s.last_row_utc) + ' min', 'badge');
      badge.dataset.field = 'quiet';
      title.append(badge);
    }
    card.append(title);
    const today = element('div', null, 'figures');
    today.append(figure('yield today', yieldText(s.today), 'yield_today', 'main'));
    today.append(figure('passed', s.today.passed, 'passed', 'good'));
    today.append(figure('failed', s.today.failed, 'failed', s.today.failed > 0 ? 'bad' : ''));
    today.append(figure('interrupted', s.today.interrupted, 'interrupted', s.today.interrupted > 0 ? 'warn' : ''));
    card.append(today);
    const hour = element('div', null, 'figures small');
    hour.append(figure('yield last hour', yieldText(s.last_hour), 'yield_last_hour'));
    hour.append(figure('chips per hour', s.last_hour.chips_per_hour, 'chips_per_hour'));
    hour.append(figure('last row', timeText(s.last_row_utc), 'last_row'));
    card.append(hour);
    if (s.programmers.length > 0) card.append(programmerTable(s.programmers));
    return card;
  }

  function showStations(answer) {
    byId('record').textContent = answer.record;
    const cards = answer.stations.map(stationCard);
    if (cards.length === 0) cards.push(element('p', 'The record holds no rows yet.', 'note'));
    byId('stations').replaceChildren(...cards);
    const lots = byId('lots');
    lots.hidden = !Array.isArray(answer.lots);
    if (Array.isArray(answer.lots)) {
      byId('lot-rows').replaceChildren(...answer.lots.map((lot) => {
        const line = element('tr');
        line.dataset.lot = lot.lot;
        line.append(element('td', lot.lot || '–'), element('td', lot.job_sha256.slice(0, 12) || '–'));
        line.append(element('td', lot.label || '–'));
        line.append(element('td', lot.today.passed, 'n'), element('td', lot.today.failed, 'n'));
        line.append(element('td', lot.today.interrupted, 'n'), element('td', yieldText(lot.today), 'n'));
        const all = element('td', typeof lot.passed_in_all === 'number' ? lot.passed_in_all : '–', 'n');
        all.dataset.field = 'passed_in_all';
        line.append(all);
        return line;
      }));
    }
    if (typeof answer.poll_ms === 'number') pollMs = Math.min(10000, Math.max(250, answer.poll_ms));
  }

  function showRows(answer) {
    const lines = answer.rows.slice().reverse().map((r) => {
      const line = element('tr');
      line.dataset.id = r.id;
      line.append(element('td', timeText(r.time_utc)), element('td', r.station), element('td', r.serial_number || '–'));
      line.append(element('td', r.chip || '–'), element('td', r.result, 'result ' + r.result), element('td', r.reason));
      return line;
    });
    byId('row-lines').replaceChildren(...lines);
  }

  // An answer of the interface: {status, json}; a failed fetch throws.
  async function ask(path) {
    const headers = {};
    const token = sessionStorage.getItem(tokenKey);
    if (token) headers.Authorization = 'Bearer ' + token;
    const controller = new AbortController();
    const bound = setTimeout(() => controller.abort(), answerBoundMs);
    try {
      const response = await fetch(path, { headers, cache: 'no-store', credentials: 'omit', signal: controller.signal });
      let json = null;
      if ((response.headers.get('Content-Type') || '').startsWith('application/json')) json = await response.json();
      return { status: response.status, json };
    } finally {
      clearTimeout(bound);
    }
  }

  function askForToken(refused) {
    say('token', 'Waiting for the token');
    byId('token-form').hidden = false;
    byId('token-note').textContent = refused ? 'That token was refused.' : '';
    byId('token').focus();
  }

  async function poll() {
    timer = null;
    let stations;
    let rows;
    try {
      [stations, rows] = await Promise.all([ask('/api/stations'), ask('/api/rows?last=' + shownRows)]);
    } catch (e) {
      say('server-lost', 'Lost the server at ' + timeText(new Date().toISOString()) + '; trying again');
      schedule();
      return;
    }
    if (stations.status === 401 || rows.status === 401) {
      const refused = sessionStorage.getItem(tokenKey) !== null;
      askForToken(refused);
      return;
    }
    const failed = [stations, rows].find((a) => a.status !== 200 || !a.json);
    if (failed) {
      const why = failed.json && failed.json.error ? failed.json.error : 'status ' + failed.status;
      say('record-lost', 'The record does not answer: ' + why);
    } else {
      showStations(stations.json);
      showRows(rows.json);
      say('live', 'Live · updated ' + timeText(stations.json.time_utc));
    }
    schedule();
  }

  function schedule() {
    if (timer === null) timer = setTimeout(poll, pollMs);
  }

  byId('token-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const token = byId('token').value.trim();
    if (!token) return;
    sessionStorage.setItem(tokenKey, token);
    byId('token').value = '';
    byId('token-form').hidden = true;
    say('starting', 'Asking the server…');
    if (timer !== null) clearTimeout(timer);
    poll();
  });

  poll();
})();
