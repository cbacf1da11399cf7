// The catalogue page's script: keeps the entries as data and shows one page of
// rows at a time, filtered by the words typed and by the category and year
// chosen from the charts, sorted by any column. The view lives in the address:
//   #q=WORDS&category=CATEGORY&year=YEAR&sort=[-]COLUMN
// each part optional, each value percent-encoded; year=none is the entries
// whose Date header shows no year.
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('entry-data').textContent);
  var table = document.getElementById('entries');
  var body = table.tBodies[0];
  var box = document.getElementById('q');
  var form = document.getElementById('find');
  var status = document.getElementById('status');
  var applied = document.getElementById('applied');
  var pager = document.getElementById('pager');
  var holds = document.getElementById('holds');
  var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
  var names = heads.map(function (th) { return th.getAttribute('data-key'); });
  // A row of data: the eight cells, the link, the year ('' for none).
  var PAGE = 100, LINK = 1, CATEGORY = 4, HREF = 8, YEAR = 9;
  var FILTERS = [{ key: 'category', column: CATEGORY, label: 'Category' },
                 { key: 'year', column: YEAR, label: 'Year' }];
  var texts = data.map(function (row) { return row.slice(0, HREF).join('\t').toLowerCase(); });
  var all = data.map(function (row, i) { return i; });
  var order = all, matches = all, page = 0;
  var sorted = { column: -1, descending: false };
  // The chosen category and year: null for any.
  var chosen = { category: null, year: null };
  var keys = [];

  // The chart bars and category rows: each link's filter, read from its address.
  var links = Array.prototype.slice.call(document.querySelectorAll('a[data-filter]'))
    .map(function (a) {
      var key = a.getAttribute('data-filter');
      return { a: a, key: key, value: fromAddress(key, new URLSearchParams(a.hash.slice(1))) };
    });

  function fromAddress(key, params) {
    if (!params.has(key)) return null;
    var value = params.get(key);
    return key === 'year' && value === 'none' ? '' : value;
  }

  function toAddress(key, value) {
    return key === 'year' && value === '' ? 'none' : value;
  }

  // The address of the view with the words typed, the given choices and the sort.
  function address(choices) {
    var parts = [];
    if (box.value) parts.push('q=' + encodeURIComponent(box.value));
    FILTERS.forEach(function (f) {
      if (choices[f.key] !== null) {
        parts.push(f.key + '=' + encodeURIComponent(toAddress(f.key, choices[f.key])));
      }
    });
    if (sorted.column >= 0) parts.push('sort=' + (sorted.descending ? '-' : '') + names[sorted.column]);
    return '#' + parts.join('&');
  }

  function choose(key, value) {
    var choices = { category: chosen.category, year: chosen.year };
    choices[key] = value;
    return address(choices);
  }

  function key(column) {
    if (!keys[column]) {
      keys[column] = data.map(function (row) {
        var text = row[column];
        if (names[column] !== 'number') return text.toLowerCase();
        return /^[0-9]{1,9}$/.test(text) ? Number(text) : Infinity;
      });
    }
    return keys[column];
  }

  function sortBy(column, descending) {
    sorted = { column: column, descending: descending };
    heads.forEach(function (th, c) {
      if (c === column) th.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
      else th.removeAttribute('aria-sort');
    });
    if (column < 0) { order = all; return; }
    var k = key(column), sign = descending ? -1 : 1;
    order = all.slice().sort(function (a, b) {
      return k[a] < k[b] ? -sign : k[a] > k[b] ? sign : a - b;
    });
  }

  function filter(query) {
    var terms = query.toLowerCase().split(/\s+/).filter(Boolean);
    var category = chosen.category, year = chosen.year;
    matches = !terms.length && category === null && year === null ? order : order.filter(function (i) {
      var row = data[i];
      if (category !== null && row[CATEGORY] !== category) return false;
      if (year !== null && row[YEAR] !== year) return false;
      var text = texts[i];
      for (var t = 0; t < terms.length; t++) if (text.indexOf(terms[t]) < 0) return false;
      return true;
    });
    page = 0;
  }

  function row(values) {
    var tr = document.createElement('tr');
    for (var c = 0; c < HREF; c++) {
      var td = tr.insertCell();
      if (c === 0) td.className = 'n';
      if (c === LINK) {
        var a = document.createElement('a');
        a.setAttribute('href', values[HREF]);
        a.textContent = values[c];
        td.appendChild(a);
      } else {
        td.textContent = values[c];
      }
    }
    return tr;
  }

  function render(every) {
    var first = every ? 0 : page * PAGE;
    var last = every ? matches.length : Math.min(matches.length, first + PAGE);
    var fresh = document.createElement('tbody');
    for (var i = first; i < last; i++) fresh.appendChild(row(data[matches[i]]));
    table.replaceChild(fresh, body);
    body = fresh;
    var shown = matches.length ? (first + 1) + '\u2013' + last + ' of ' : '0 of ';
    status.textContent = 'Showing ' + shown + matches.length +
        (matches.length === data.length ? ' entries' : ' matching entries (' + data.length + ' in all)');
    status.setAttribute('data-matches', matches.length);
    pager.hidden = matches.length <= PAGE;
    pager.querySelector('[data-step="-1"]').disabled = page === 0;
    pager.querySelector('[data-step="1"]').disabled = last >= matches.length;
  }

  // Shows the choices applied, each with a button that removes it, and points
  // every chart link at the view it gives: its choice added, or taken away
  // when it is the one applied.
  function showChoices() {
    var buttons = [];
    FILTERS.forEach(function (f) {
      if (chosen[f.key] === null) return;
      var button = document.createElement('button');
      button.type = 'button';
      button.setAttribute('data-remove', f.key);
      button.textContent = f.label + ': ' +
          (chosen[f.key] === '' ? (f.key === 'year' ? 'none' : '(none)') : chosen[f.key]);
      button.title = 'Remove this choice';
      buttons.push(button);
    });
    if (buttons.length || box.value) {
      var clear = document.createElement('button');
      clear.type = 'button';
      clear.id = 'clear';
      clear.textContent = 'Clear all';
      buttons.push(clear);
    }
    applied.replaceChildren.apply(applied, buttons);
    links.forEach(function (link) {
      var on = chosen[link.key] === link.value;
      if (on) link.a.setAttribute('aria-current', 'true');
      else link.a.removeAttribute('aria-current');
      link.a.setAttribute('href', choose(link.key, on ? null : link.value));
    });
  }

  function apply() {
    var started = performance.now();
    filter(box.value);
    render(false);
    table.setAttribute('data-filter-ms', (performance.now() - started).toFixed(1));
    showChoices();
  }

  function remember() {
    var hash = address(chosen);
    history.replaceState(null, '', location.href.split('#')[0] + (hash === '#' ? '' : hash));
  }

  function readAddress() {
    var params = new URLSearchParams(location.hash.slice(1));
    box.value = params.get('q') || '';
    FILTERS.forEach(function (f) { chosen[f.key] = fromAddress(f.key, params); });
    var sort = params.get('sort') || '';
    var descending = sort.charAt(0) === '-';
    sortBy(names.indexOf(descending ? sort.slice(1) : sort), descending);
    apply();
  }

  heads.forEach(function (th, column) {
    var button = document.createElement('button');
    button.type = 'button';
    button.textContent = th.textContent;
    button.title = 'Sort by ' + th.textContent;
    button.addEventListener('click', function () {
      sortBy(column, sorted.column === column && !sorted.descending);
      apply();
      remember();
    });
    th.replaceChildren(button);
  });
  box.addEventListener('input', function () { apply(); remember(); });
  form.addEventListener('submit', function (event) { event.preventDefault(); });
  // A choice removed goes through the address, as a chart link's does.
  applied.addEventListener('click', function (event) {
    var target = event.target;
    if (target.id === 'clear') {
      box.value = '';
      location.hash = address({ category: null, year: null });
    } else if (target.hasAttribute('data-remove')) {
      location.hash = choose(target.getAttribute('data-remove'), null);
    }
  });
  pager.addEventListener('click', function (event) {
    var step = Number(event.target.getAttribute('data-step'));
    if (!step) return;
    page += step;
    render(false);
    table.scrollIntoView();
  });
  window.addEventListener('hashchange', readAddress);
  // On a narrow screen the counts and charts start folded, so the rows follow
  // the filter; printing shows them and every matching row.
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
  if (window.matchMedia('(max-width: 63.99rem)').matches) holds.open = false;
  readAddress();
  form.hidden = false;
  document.getElementById('entries-view').hidden = false;
  document.documentElement.setAttribute('data-first-rows-ms', performance.now().toFixed(0));
})();
