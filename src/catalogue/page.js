// The catalogue page's script: keeps the entries as data and shows one page of
// rows at a time, filtered by the words typed, by the category and year
// chosen from the charts and by what the refreshes found, sorted by any
// column. The view lives in the address:
//   #q=WORDS&category=CATEGORY&year=YEAR&history=gone|changed&refresh=DAY
//    &sort=[-]COLUMN&page=N
// each part optional, each value percent-encoded; year=none is the entries
// whose Date header shows no year, history=gone those gone from the site,
// history=changed those with earlier versions, refresh=DAY those a refresh
// of that day changed, moved or found gone. Each chart counts the rows that
// pass the words and the other choices. Until the script is ready the pager
// is hidden, and so are the rows written into the page when the address asks
// for another view; the script then shows the view the address asks for.
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('entry-data').textContent);
  var table = document.getElementById('entries');
  var body = table.tBodies[0];
  var list = table.closest('section');
  var box = document.getElementById('q');
  var form = document.getElementById('find');
  var status = document.getElementById('status');
  var applied = document.getElementById('applied');
  var pagers = Array.prototype.slice.call(document.querySelectorAll('.pager'));
  var holds = document.getElementById('holds');
  var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
  var names = heads.map(function (th) { return th.getAttribute('data-key'); });
  // A row of data: the eight cells, the link, the year ('' for none); for an
  // entry the refreshes found something of, then the day it was found gone
  // ('' while on the site), its earlier versions ([text, link] each) and the
  // days of the refreshes that changed, moved or found it gone.
  var PAGE = 100, NUMBER = 0, LINK = 1, CATEGORY = 4, HREF = 8, YEAR = 9, GONE = 10,
      VERSIONS = 11, DAYS = 12;
  // The choices: those of the charts are counted (`column`); the others
  // keep the rows that pass `test`. A choice's button shows its label and
  // value, or its name in CHOICE_NAMES.
  var FILTERS = [
    { key: 'category', column: CATEGORY, label: 'Category' },
    { key: 'year', column: YEAR, label: 'Year' },
    { key: 'history', test: function (row, value) {
      return value === 'gone' ? Boolean(row[GONE]) : Boolean(row[VERSIONS] && row[VERSIONS].length);
    } },
    { key: 'refresh', label: 'Refresh', test: function (row, value) {
      return Boolean(row[DAYS]) && row[DAYS].indexOf(value) >= 0;
    } }];
  var CHOICE_NAMES = { history: { gone: 'Gone from the site', changed: 'With earlier versions' } };
  // The screens where the counts and charts stand above the entries, not beside them.
  var narrow = window.matchMedia('(max-width: 79.99rem)');
  // Each row's text as the words typed are sought in it; made once the script
  // is ready, or at the first words if they come sooner.
  var texts = null;
  var all = data.map(function (row, i) { return i; });
  var order = all, matches = all, page = 0;
  var sorted = { column: -1, descending: false };
  // The choices applied: null for none.
  var chosen = none();
  var ranks = [];

  // The chart bars, the "no year" line and the category rows: each link's
  // filter, read from the address it is written with (data-href: without
  // script it is no link); the bars and the line also show a count.
  var links = Array.prototype.slice.call(document.querySelectorAll('a[data-filter]'))
    .map(function (a) {
      var key = a.getAttribute('data-filter');
      var params = new URLSearchParams(a.getAttribute('data-href').slice(1));
      return { a: a, key: key, value: fromAddress(key, params),
               count: a.querySelector('.count'), bar: a.querySelector('.bar > span') };
    });
  var counted = links.filter(function (link) { return link.count; });
  // Each category and year a slot of its chart's counts, and each row's slots.
  var slots = {}, rowSlots = {};
  FILTERS.forEach(function (f) {
    if (f.test) return;
    var of = slots[f.key] = new Map();
    rowSlots[f.key] = data.map(function (row) {
      if (!of.has(row[f.column])) of.set(row[f.column], of.size);
      return of.get(row[f.column]);
    });
  });

  // The text as it is compared with the words typed: case folded, letters
  // without their accents (canonical decomposition, marks removed).
  function fold(text) {
    if (!/[^\x00-\x7f]/.test(text)) return text.toLowerCase();
    return text.toUpperCase().toLowerCase().normalize('NFD').replace(/\p{M}/gu, '');
  }

  // The file name at the end of a link, as the link of an untitled entry shows it.
  function fileName(href) {
    var name = href.slice(href.lastIndexOf('/') + 1);
    try { return decodeURIComponent(name); } catch (e) { return name; }
  }

  // A count as the page writes it: 30,000.
  function number(n) { return n.toLocaleString('en'); }

  function makeTexts() {
    if (texts) return;
    texts = data.map(function (row) {
      return fold(row.slice(0, HREF).join('\t') + (row[LINK] ? '' : '\t' + fileName(row[HREF])));
    });
  }

  function none() { return { category: null, year: null, history: null, refresh: null }; }

  function fromAddress(key, params) {
    if (!params.has(key)) return null;
    var value = params.get(key);
    return key === 'year' && value === 'none' ? '' : value;
  }

  function toAddress(key, value) {
    return key === 'year' && value === '' ? 'none' : value;
  }

  // The address of the view with the words typed, the given choices, the sort
  // and the page (0 for the first).
  function address(choices, onPage) {
    var parts = [];
    if (box.value) parts.push('q=' + encodeURIComponent(box.value));
    FILTERS.forEach(function (f) {
      if (choices[f.key] !== null) {
        parts.push(f.key + '=' + encodeURIComponent(toAddress(f.key, choices[f.key])));
      }
    });
    if (sorted.column >= 0) parts.push('sort=' + (sorted.descending ? '-' : '') + names[sorted.column]);
    if (onPage > 0) parts.push('page=' + (onPage + 1));
    return '#' + parts.join('&');
  }

  function choose(key, value) {
    var choices = Object.assign({}, chosen);
    choices[key] = value;
    return address(choices, 0);
  }

  // Each row's place in the column's order, -1 for an empty value: numbers
  // as numbers; texts without their outer spaces, in the reader's language,
  // numbers within them in numeric order.
  function rank(column) {
    if (ranks[column]) return ranks[column];
    if (names[column] === 'number') {
      return ranks[column] = data.map(function (row) {
        return /^[0-9]{1,9}$/.test(row[column]) ? Number(row[column]) : -1;
      });
    }
    var values = data.map(function (row) { return row[column].trim(); });
    var places = new Map();
    Array.from(new Set(values)).sort(new Intl.Collator(undefined, { numeric: true }).compare)
      .forEach(function (value, place) { places.set(value, place); });
    return ranks[column] = values.map(function (value) { return value ? places.get(value) : -1; });
  }

  // Sorts by the column (-1: entry order); empty values last either way,
  // rows of equal values in entry order (the sort is stable).
  function sortBy(column, descending) {
    sorted = { column: column, descending: descending };
    heads.forEach(function (th, c) {
      if (c === column) th.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
      else th.removeAttribute('aria-sort');
    });
    if (column < 0) { order = all; return; }
    var r = rank(column), sign = descending ? -1 : 1;
    order = all.slice().sort(function (a, b) {
      if (r[a] < 0 || r[b] < 0) return r[b] - r[a];
      return (r[a] - r[b]) * sign;
    });
  }

  // Keeps the rows holding every word typed and the choices; counts, for each
  // chart, the rows that pass the words and the other choices. Words that are
  // one entry number ("26") put that entry's rows first; "#26" keeps only them.
  function filter(query) {
    var wanted = /^\s*(#?)0*([0-9]+)\s*$/.exec(query);
    var terms = wanted && wanted[1] ? [] : fold(query).split(/\s+/).filter(Boolean);
    if (terms.length) makeTexts();
    var category = chosen.category, year = chosen.year;
    var tests = FILTERS.filter(function (f) { return f.test && chosen[f.key] !== null; });
    var counts = { category: new Int32Array(slots.category.size),
                   year: new Int32Array(slots.year.size) };
    var kept = [], first = [];
    for (var n = 0; n < order.length; n++) {
      var i = order[n], row = data[i], t = 0;
      while (t < terms.length && texts[i].indexOf(terms[t]) >= 0) t++;
      if (t < terms.length) continue;
      var numbered = wanted && row[NUMBER].replace(/^0+(?=.)/, '') === wanted[2];
      if (wanted && wanted[1] && !numbered) continue;
      for (t = 0; t < tests.length && tests[t].test(row, chosen[tests[t].key]); t++);
      if (t < tests.length) continue;
      var inCategory = category === null || row[CATEGORY] === category;
      var inYear = year === null || row[YEAR] === year;
      if (inYear) counts.category[rowSlots.category[i]]++;
      if (inCategory) counts.year[rowSlots.year[i]]++;
      if (inCategory && inYear) (numbered ? first : kept).push(i);
    }
    matches = first.length ? first.concat(kept) : kept;
    return counts;
  }

  // Shows each bar's count and length against the longest bar of its chart; a
  // bar of no rows, unless it is the choice applied, cannot be chosen.
  function showCounts(counts) {
    var most = { category: 1, year: 1 };
    counted.forEach(function (link) {
      link.n = counts[link.key][slots[link.key].get(link.value)] || 0;
      if (link.bar) most[link.key] = Math.max(most[link.key], link.n);
    });
    counted.forEach(function (link) {
      link.count.textContent = number(link.n);
      if (link.bar) {
        link.bar.style.width = (link.n ? Math.max(0.5, link.n * 100 / most[link.key]) : 0) + '%';
        link.a.title = link.a.querySelector('.label').textContent + ': ' + number(link.n);
      }
    });
  }

  // What the refreshes found, after an entry's link, as the page writes it:
  // the mark of an entry gone from the site and its earlier versions.
  function marks(td, values) {
    if (values[GONE]) {
      var gone = document.createElement('span');
      gone.className = 'gone';
      gone.textContent = 'gone since ' + values[GONE];
      td.append(' ', gone);
    }
    var versions = values[VERSIONS];
    if (!versions || !versions.length) return;
    var details = document.createElement('details');
    details.className = 'versions';
    var summary = document.createElement('summary');
    summary.textContent = number(versions.length) +
        (versions.length === 1 ? ' earlier version' : ' earlier versions');
    var ol = document.createElement('ol');
    versions.forEach(function (version) {
      var a = document.createElement('a');
      a.setAttribute('href', version[1]);
      a.textContent = version[0];
      ol.appendChild(document.createElement('li')).appendChild(a);
    });
    details.append(summary, ol);
    td.appendChild(details);
  }

  function row(values) {
    var tr = document.createElement('tr');
    for (var c = 0; c < HREF; c++) {
      var td = tr.insertCell();
      if (c === 0) td.className = 'n';
      if (c === LINK) {
        var a = document.createElement('a');
        a.setAttribute('href', values[HREF]);
        a.textContent = values[c] || fileName(values[HREF]);
        if (!values[c]) a.className = 'untitled';
        td.appendChild(a);
        if (values.length > GONE) marks(td, values);
      } else {
        td.textContent = values[c];
      }
    }
    return tr;
  }

  // The view's place and size in words: "Showing 101–200 of 30,000 entries",
  // "Showing 75 matching entries (151 in all)", "No entry matches (151 in all)".
  function describe(first, last) {
    var n = matches.length, of = n === data.length;
    var all = of ? '' : ' (' + number(data.length) + ' in all)';
    if (n === 0) return 'No entry matches' + all;
    var what = (of ? ' ' : ' matching ') + (n === 1 ? 'entry' : 'entries');
    if (n <= PAGE) return 'Showing ' + number(n) + what + all;
    return 'Showing ' + number(first + 1) + '\u2013' + number(last) + ' of ' + number(n) + what + all;
  }

  // The row shown when nothing matches, with a button that clears the search.
  function nothing() {
    var tr = document.createElement('tr');
    var td = tr.insertCell();
    td.colSpan = HREF;
    td.className = 'nothing';
    var button = document.createElement('button');
    button.type = 'button';
    button.setAttribute('data-clear', '');
    button.textContent = 'Clear the search';
    td.append('Nothing matches the words and choices. ', button);
    return tr;
  }

  // Points the pager at the page shown: its number, the numbers around it,
  // and first, previous, next and last, disabled where they lead nowhere.
  function showPager(pages) {
    var around = [];
    for (var p = Math.max(0, page - 2); p <= Math.min(pages - 1, page + 2); p++) around.push(p);
    pagers.forEach(function (pager) {
      pager.hidden = pages <= 1;
      pager.querySelector('[data-go="first"]').disabled = page === 0;
      pager.querySelector('[data-go="previous"]').disabled = page === 0;
      pager.querySelector('[data-go="next"]').disabled = page >= pages - 1;
      pager.querySelector('[data-go="last"]').disabled = page >= pages - 1;
      var input = pager.querySelector('input');
      input.max = pages;
      input.value = page + 1;
      pager.querySelector('.pages').textContent = pages;
      pager.querySelector('.numbers').replaceChildren.apply(pager.querySelector('.numbers'),
          around.map(function (p) {
            var button = document.createElement('button');
            button.type = 'button';
            button.setAttribute('data-go', p + 1);
            button.textContent = p + 1;
            button.title = 'Page ' + (p + 1);
            if (p === page) button.setAttribute('aria-current', 'page');
            return button;
          }));
    });
  }

  function render(every) {
    var first = every ? 0 : page * PAGE;
    var last = every ? matches.length : Math.min(matches.length, first + PAGE);
    var fresh = document.createElement('tbody');
    for (var i = first; i < last; i++) fresh.appendChild(row(data[matches[i]]));
    if (!matches.length) fresh.appendChild(nothing());
    table.replaceChild(fresh, body);
    body = fresh;
    status.textContent = describe(first, last);
    status.setAttribute('data-matches', matches.length);
    showPager(Math.max(1, Math.ceil(matches.length / PAGE)));
  }

  // Shows the choices applied, each with a button that removes it, and points
  // every chart link at the view it gives: its choice added, or taken away
  // when it is the one applied.
  function showChoices() {
    var buttons = [];
    if (box.value) {
      // The words typed, for a printout, where the filter box is not printed.
      var words = document.createElement('span');
      words.className = 'words';
      words.textContent = 'Words: ' + box.value;
      buttons.push(words);
    }
    FILTERS.forEach(function (f) {
      if (chosen[f.key] === null) return;
      var button = document.createElement('button');
      button.type = 'button';
      button.setAttribute('data-remove', f.key);
      var names = CHOICE_NAMES[f.key];
      button.textContent = names ? names[chosen[f.key]] || chosen[f.key] : f.label + ': ' +
          (chosen[f.key] === '' ? (f.key === 'year' ? 'none' : '(none)') : chosen[f.key]);
      button.title = 'Remove this choice';
      buttons.push(button);
    });
    if (buttons.length || box.value) {
      var clear = document.createElement('button');
      clear.type = 'button';
      clear.setAttribute('data-clear', '');
      clear.textContent = 'Clear all';
      buttons.push(clear);
    }
    applied.replaceChildren.apply(applied, buttons);
    links.forEach(function (link) {
      var on = chosen[link.key] === link.value;
      if (on) link.a.setAttribute('aria-current', 'true');
      else link.a.removeAttribute('aria-current');
      // A bar of no rows, unless it is the choice applied, cannot be chosen.
      if (link.n === 0 && !on) {
        link.a.removeAttribute('href');
        link.a.setAttribute('aria-disabled', 'true');
      } else {
        link.a.setAttribute('href', choose(link.key, on ? null : link.value));
        link.a.removeAttribute('aria-disabled');
      }
    });
  }

  // Shows the view for the words in the box, the choices and the sort, from
  // its page `onPage` (0 for the first; the last when there are fewer).
  function apply(onPage) {
    var started = performance.now();
    var counts = filter(box.value);
    page = Math.max(0, Math.min(onPage, Math.ceil(matches.length / PAGE) - 1));
    render(false);
    showCounts(counts);
    showChoices();
    table.setAttribute('data-filter-ms', (performance.now() - started).toFixed(1));
  }

  // Puts the view's address in the history: as a new step, or in place of the
  // current one.
  function remember(replace) {
    var hash = address(chosen, page);
    var url = location.href.split('#')[0] + (hash === '#' ? '' : hash);
    if (url === location.href) return;
    if (replace) history.replaceState(null, '', url);
    else history.pushState(null, '', url);
  }

  function readAddress() {
    var params = new URLSearchParams(location.hash.slice(1));
    box.value = params.get('q') || '';
    FILTERS.forEach(function (f) { chosen[f.key] = fromAddress(f.key, params); });
    var sort = params.get('sort') || '';
    var descending = sort.charAt(0) === '-';
    sortBy(names.indexOf(descending ? sort.slice(1) : sort), descending);
    var asked = (parseInt(params.get('page'), 10) || 1) - 1;
    apply(asked);
    // A page past the last shows the last, and the address says so.
    if (params.has('page') && asked !== page) remember(true);
  }

  heads.forEach(function (th, column) {
    var button = document.createElement('button');
    button.type = 'button';
    button.textContent = th.textContent;
    button.title = 'Sort by ' + th.textContent;
    button.addEventListener('click', function () {
      sortBy(column, sorted.column === column && !sorted.descending);
      apply(0);
      remember(false);
    });
    th.replaceChildren(button);
  });
  // Typing adds one step to the history: the first key of a run of keys adds
  // it, the others update it, until typing pauses.
  var typing = null;
  box.addEventListener('input', function () {
    apply(0);
    remember(typing !== null);
    clearTimeout(typing);
    typing = setTimeout(function () { typing = null; }, 1000);
  });
  form.addEventListener('submit', function (event) { event.preventDefault(); });
  // A choice removed goes through the address, as a chart link's does; so
  // does clearing the words and choices (Clear all, or Clear the search when
  // nothing matches).
  document.addEventListener('click', function (event) {
    var target = event.target;
    if (target.hasAttribute('data-clear')) {
      box.value = '';
      location.hash = address(none(), 0);
    } else if (target.hasAttribute('data-remove')) {
      location.hash = choose(target.getAttribute('data-remove'), null);
    }
  });
  // Goes to page `to` (1 for the first; a number past the last is the last).
  function go(to) {
    var pages = Math.max(1, Math.ceil(matches.length / PAGE));
    var next = Math.max(0, Math.min(pages - 1, to - 1));
    if (next === page) return showPager(pages);
    page = next;
    render(false);
    remember(false);
    list.scrollIntoView();
  }
  // Focus stays in the pager used: on the control pressed, or on the page
  // shown when that control now leads nowhere.
  function keepFocus(pager, to) {
    var control = pager.querySelector('[data-go="' + to + '"]');
    if (!control || control.disabled) control = pager.querySelector('[aria-current]');
    if (control && document.activeElement !== control) control.focus({ preventScroll: true });
  }
  pagers.forEach(function (pager) {
    pager.addEventListener('click', function (event) {
      var to = event.target.getAttribute('data-go');
      if (!to || event.target.disabled) return;
      var pages = Math.ceil(matches.length / PAGE);
      go({ first: 1, previous: page, next: page + 2, last: pages }[to] || Number(to));
      keepFocus(pager, to);
    });
    // A page number typed goes there when it is entered (Enter, or leaving the box).
    pager.querySelector('input').addEventListener('change', function (event) {
      go(parseInt(event.target.value, 10) || 1);
    });
  });
  // Where the counts and charts stand above the entries, a choice made there
  // folds them and shows the rows it leads to.
  var showRows = false;
  holds.addEventListener('click', function (event) {
    var a = event.target.closest('a[data-filter]');
    showRows = Boolean(a && a.hasAttribute('href') && narrow.matches && event.button === 0 &&
                       !(event.ctrlKey || event.metaKey || event.shiftKey || event.altKey));
  });
  window.addEventListener('hashchange', function () {
    readAddress();
    if (showRows) {
      holds.open = false;
      list.scrollIntoView();
    }
    showRows = false;
  });
  // Printing shows the counts and charts and every matching row.
  var folded = false;
  window.addEventListener('beforeprint', function () {
    folded = !holds.open;
    holds.open = true;
    render(true);
  });
  window.addEventListener('afterprint', function () {
    holds.open = !folded;
    render(false);
  });
  // Words typed while the page was still loading are kept, unless the
  // address names words of its own.
  var early = box.value;
  readAddress();
  if (early && !box.value) {
    box.value = early;
    apply(0);
    remember(true);
  }
  // When the first rows were drawn, from navigation: the rows written in the
  // page, when they are the view asked for and were drawn before the script
  // was ready (in the first frame after they were read, or the page's first
  // paint if that came later); else now, with the script's rows.
  var root = document.documentElement, ready = performance.now();
  var frame = Number(root.getAttribute('data-first-rows-ms'));
  var painted = performance.getEntriesByType('paint').filter(function (entry) {
    return entry.name === 'first-contentful-paint';
  })[0];
  var drawn = frame && painted ? Math.max(frame, painted.startTime) : ready;
  root.setAttribute('data-first-rows-ms', (root.classList.contains('pending') ? ready
      : Math.min(drawn, ready)).toFixed(0));
  root.classList.add('ready');
  root.setAttribute('data-ready-ms', ready.toFixed(0));
  setTimeout(makeTexts, 0);
})();
