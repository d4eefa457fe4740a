// informe.html in the browser: a pupil clicked in a sociogram or a table has their ties
// highlighted and their profile opened; the selector shows one question's sociogram at a
// time. Everything works offline from this one file; printing shows every sociogram.
(function () {
  'use strict';
  document.body.classList.add('js');
  var picker = document.getElementById('pregunta');

  function sections(q) {
    return document.querySelectorAll('[data-question="' + q + '"]');
  }
  function show(q) {
    document.querySelectorAll('section[data-question]').forEach(function (s) {
      s.classList.toggle('current', s.getAttribute('data-question') === String(q));
    });
    if (picker) picker.value = String(q);
  }
  function current() {
    return picker ? picker.value : '1';
  }

  // Highlights pupil's node and every edge to or from them in question q's drawing.
  function highlight(q, pupil) {
    var svg = document.querySelector('#sociograma-' + q + ' svg');
    if (!svg) return;
    svg.querySelectorAll('.hl').forEach(function (g) { g.classList.remove('hl'); });
    svg.classList.add('focus');
    var own = new RegExp('^q' + q + '-[em](' + pupil + '-[0-9]+|[0-9]+-' + pupil + ')$');
    svg.querySelectorAll('g.edge').forEach(function (g) {
      if (own.test(g.id)) g.classList.add('hl');
    });
    var node = document.getElementById('q' + q + '-p' + pupil);
    if (node) node.classList.add('hl');
  }

  function openProfile(pupil) {
    document.querySelectorAll('.profile.focus').forEach(function (p) { p.classList.remove('focus'); });
    var card = document.getElementById('alumne-' + pupil);
    if (!card) return;
    card.classList.add('focus');
    if (history.replaceState) history.replaceState(null, '', '#alumne-' + pupil);
  }

  function choose(q, pupil) {
    highlight(q, pupil);
    openProfile(pupil);
  }

  document.addEventListener('click', function (event) {
    var target = event.target;
    var node = target.closest ? target.closest('g.node') : null;
    var section = target.closest ? target.closest('section[data-question]') : null;
    if (node && section) {
      var m = /^q([0-9]+)-p([0-9]+)$/.exec(node.id);
      if (m) choose(m[1], m[2]);
      return;
    }
    var row = target.closest ? target.closest('tr[data-pupil]') : null;
    if (row) {
      var q = section ? section.getAttribute('data-question') : current();
      choose(q, row.getAttribute('data-pupil'));
    }
  });

  if (picker) {
    picker.addEventListener('change', function () { show(picker.value); });
    show(picker.value || '1');
  }
})();
