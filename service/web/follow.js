// The browser's follow display: signs in through the service's identity provider (code flow
// with PKCE), or is paired by the QR code shown in the program ("#/follow/pair/<secret>"), the
// six-digit code beside it ("#/follow/pair") or the program opening this page in a browser
// window of its computer ("#/follow/display/<secret>"), joins the
// user's session channel on the realtime endpoint, asks for the live state and preferences, and
// draws what the presenter shows. It sends nothing else.
(function () {
  "use strict";

  var CLIENT_ID = "orlinde-web";
  var TOKEN_KEY = "orlinde_web_token";
  var VERIFIER_KEY = "orlinde_web_verifier";
  var STATE_KEY = "orlinde_web_state";
  var ROUTE = "#/follow/display";
  var PAIR_ROUTE = "#/follow/pair";
  // A paired device keeps its token across reloads: a phone on a stand stays paired.
  var PAIRED_TOKEN_KEY = "orlinde_follow_token";
  var PAIRED_CHANNEL_KEY = "orlinde_follow_channel";
  var BACKOFF_MS = [1000, 2000, 4000, 8000, 16000, 32000];
  var base = location.origin;
  var redirectUri = base + "/web/";

  var view = {
    stage: document.getElementById("stage"),
    background: document.getElementById("background"),
    verse: document.getElementById("verse"),
    reference: document.getElementById("reference"),
    verseText: document.getElementById("verse-text"),
    entry: document.getElementById("entry"),
    entryTitle: document.getElementById("entry-title"),
    entryBody: document.getElementById("entry-body"),
    song: document.getElementById("song"),
    songText: document.getElementById("song-text"),
    waiting: document.getElementById("waiting"),
    hint: document.getElementById("hint"),
    pair: document.getElementById("pair"),
    pairCode: document.getElementById("pair-code"),
    pairSubmit: document.getElementById("pair-submit"),
    pairError: document.getElementById("pair-error")
  };
  var live = null; // the last "client-live-state"
  var settings = null; // "verses" of the last "client-user-prefs"
  var socket = null;
  var attempt = 0;
  var channel = null;

  // ---- sign-in ----

  function randomText(bytes) {
    var data = new Uint8Array(bytes);
    crypto.getRandomValues(data);
    return base64Url(data);
  }

  function base64Url(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
    return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }

  function challengeOf(verifier) {
    return crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier))
      .then(function (digest) { return base64Url(new Uint8Array(digest)); });
  }

  function signIn() {
    sessionStorage.removeItem(TOKEN_KEY);
    var verifier = randomText(48);
    var state = randomText(16);
    sessionStorage.setItem(VERIFIER_KEY, verifier);
    sessionStorage.setItem(STATE_KEY, state);
    return challengeOf(verifier).then(function (challenge) {
      var query = new URLSearchParams({
        response_type: "code",
        client_id: CLIENT_ID,
        redirect_uri: redirectUri,
        scope: "openid email profile",
        state: state,
        code_challenge: challenge,
        code_challenge_method: "S256"
      });
      location.assign(base + "/oauth/authorize?" + query.toString());
      return new Promise(function () {}); // the page is leaving
    });
  }

  // The way back from the identity provider: trade the code for an ID token, and that for
  // the service's bearer token. The code never stays in the address.
  function finishSignIn(params) {
    var expected = sessionStorage.getItem(STATE_KEY);
    var verifier = sessionStorage.getItem(VERIFIER_KEY);
    sessionStorage.removeItem(STATE_KEY);
    sessionStorage.removeItem(VERIFIER_KEY);
    history.replaceState(null, "", "/web/" + ROUTE);
    if (!expected || params.get("state") !== expected || !verifier)
      return signIn();
    var form = new URLSearchParams({
      grant_type: "authorization_code",
      code: params.get("code"),
      client_id: CLIENT_ID,
      redirect_uri: redirectUri,
      code_verifier: verifier
    });
    return fetch(base + "/oauth/token", {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: form.toString()
    }).then(function (reply) {
      if (!reply.ok) throw new Error("token " + reply.status);
      return reply.json();
    }).then(function (tokens) {
      return fetch(base + "/api/v1/auth/google", {
        method: "POST",
        headers: { "Content-Type": "application/json", "Accept": "application/json" },
        body: JSON.stringify({ id_token: tokens.id_token })
      });
    }).then(function (reply) {
      if (!reply.ok) throw new Error("sign-in " + reply.status);
      return reply.json();
    }).then(function (answer) {
      sessionStorage.setItem(TOKEN_KEY, answer.token);
    });
  }

  // ---- pairing ----

  function pairedToken() {
    try { return localStorage.getItem(PAIRED_TOKEN_KEY); } catch (e) { return null; }
  }

  function forgetPairing() {
    try {
      localStorage.removeItem(PAIRED_TOKEN_KEY);
      localStorage.removeItem(PAIRED_CHANNEL_KEY);
    } catch (e) { /* storage off: nothing kept */ }
  }

  // Pairs this device with the secret of a QR code or a typed code; resolves with the answer.
  // The token it held before goes along: the service ends that pairing once the new one is
  // made, so the device is listed once.
  function postPairing(body) {
    var headers = { "Content-Type": "application/json", "Accept": "application/json" };
    var previous = pairedToken();
    if (previous) headers.Authorization = "Bearer " + previous;
    return fetch(base + "/api/v1/follow/pair", {
      method: "POST",
      headers: headers,
      body: JSON.stringify(body)
    }).then(function (reply) {
      return reply.json().catch(function () { return {}; }).then(function (answer) {
        if (!reply.ok) throw new Error(answer.message || "That code did not work.");
        localStorage.setItem(PAIRED_TOKEN_KEY, answer.token);
        localStorage.setItem(PAIRED_CHANNEL_KEY, answer.channel);
        return answer;
      });
    });
  }

  // The secret after the pairing route (a scanned QR code) or after the display route (the
  // program opened this window); empty when there is none.
  function linkSecret() {
    var routes = [PAIR_ROUTE + "/", ROUTE + "/"];
    for (var i = 0; i < routes.length; i++) {
      if (location.hash.indexOf(routes[i]) === 0) return location.hash.slice(routes[i].length);
    }
    return "";
  }

  // Shows the code form; resolves once this device is paired. A QR code's secret is tried
  // first, without the form; the form is the way on when it no longer works.
  function pair(message, secret, fromProgram) {
    // The secret leaves the address at once: not kept in the history, not shown.
    history.replaceState(null, "", "/web/" + PAIR_ROUTE);
    if (secret) {
      var previous = pairedToken();
      return postPairing({ secret: secret }).then(function () {
        history.replaceState(null, "", "/web/" + ROUTE);
      }, function (error) {
        // The secret has ended, but what this device held before may still follow.
        if (previous && pairedToken() === previous) {
          history.replaceState(null, "", "/web/" + ROUTE);
          return;
        }
        if (fromProgram) {
          return pair("This window's sign-in has ended. Choose \"Open in another browser window\""
            + " again in the program, or enter the six digits of \"Pair a device\".");
        }
        return pair(String(error.message) + " You can also enter the six digits.");
      });
    }
    view.pair.hidden = false;
    view.stage.hidden = true;
    view.pairError.textContent = message || "";
    view.pairCode.focus();
    return new Promise(function (resolve) {
      view.pair.onsubmit = function (event) {
        event.preventDefault();
        var code = view.pairCode.value.replace(/\s+/g, "");
        view.pairSubmit.disabled = true;
        view.pairError.textContent = "";
        postPairing({ code: code }).then(function () {
          view.pair.hidden = true;
          view.stage.hidden = false;
          view.pair.onsubmit = null;
          history.replaceState(null, "", "/web/" + ROUTE);
          resolve();
        }).catch(function (error) {
          view.pairError.textContent = String(error.message);
          view.pairCode.select();
        }).then(function () { view.pairSubmit.disabled = false; });
      };
    });
  }

  function api(method, path, body) {
    var paired = pairedToken();
    var token = paired || sessionStorage.getItem(TOKEN_KEY);
    return fetch(base + path, {
      method: method,
      headers: {
        "Accept": "application/json",
        "Content-Type": "application/json",
        "Authorization": "Bearer " + token
      },
      body: body ? JSON.stringify(body) : undefined
    }).then(function (reply) {
      if (paired && (reply.status === 401 || reply.status === 403)) {
        // Revoked from the program: this device has to be paired again.
        forgetPairing();
        closeSocket();
        pair("This device is no longer paired. Enter a new code.").then(connect);
        throw new Error("signed out");
      }
      if (reply.status === 401) {
        signIn();
        throw new Error("signed out");
      }
      if (!reply.ok) throw new Error(path + " " + reply.status);
      return reply.json();
    });
  }

  // ---- realtime ----

  function closeSocket() {
    if (!socket) return;
    var closing = socket;
    socket = null;
    closing.onclose = null;
    closing.close();
  }

  function connect() {
    // A paired device may not read the account; it was told its channel when it paired.
    var who = pairedToken()
      ? Promise.resolve({ channel: localStorage.getItem(PAIRED_CHANNEL_KEY) })
      : api("GET", "/api/v1/user");
    Promise.all([who, api("GET", "/api/v1/config/realtime")])
      .then(function (answers) {
        var config = answers[1];
        if (answers[0].channel) {
          channel = answers[0].channel;
        } else {
          var user = answers[0].user || answers[0].data || answers[0];
          channel = "private-user." + user.id + ".session";
        }
        var scheme = config.scheme === "https" ? "wss" : "ws";
        var url = scheme + "://" + config.host + ":" + config.port + "/app/" + config.key
          + "?protocol=7&client=orlinde-web&version=1.0";
        open(url);
      })
      .catch(function (error) {
        if (String(error.message) !== "signed out") retry();
      });
  }

  function open(url) {
    // A paired device shows its token with the handshake, so the service knows it is coming back
    // and serves it as its own whoever else is knocking. The token goes as a second subprotocol,
    // which the service never picks, rather than in the address.
    var paired = pairedToken();
    var protocols = ["orlinde-follow"];
    if (paired) protocols.push("orlinde-token." + paired);
    socket = new WebSocket(url, protocols);
    socket.onmessage = function (message) { onFrame(JSON.parse(message.data)); };
    socket.onclose = function () {
      socket = null;
      retry();
    };
  }

  function retry() {
    live = null;
    draw();
    var wait = attempt < BACKOFF_MS.length ? BACKOFF_MS[attempt] : 30000;
    attempt++;
    setTimeout(connect, wait);
  }

  function send(event, data, toChannel) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    var frame = { event: event, data: data };
    if (toChannel) frame.channel = toChannel;
    socket.send(JSON.stringify(frame));
  }

  function onFrame(frame) {
    var data = frame.data;
    if (typeof data === "string") {
      try { data = JSON.parse(data); } catch (e) { data = {}; }
    }
    switch (frame.event) {
      case "pusher:connection_established":
        attempt = 0;
        api("POST", "/api/v1/broadcasting/auth", { socket_id: data.socket_id, channel_name: channel })
          .then(function (answer) {
            send("pusher:subscribe", { channel: channel, auth: answer.auth });
          })
          .catch(function () { if (socket) socket.close(); });
        break;
      case "pusher_internal:subscription_succeeded":
        send("client-request-state", {}, channel);
        send("client-request-prefs", {}, channel);
        break;
      case "pusher:ping":
        send("pusher:pong", {});
        break;
      case "client-live-state":
        live = data;
        draw();
        break;
      case "client-user-prefs":
        if (data && typeof data.verses === "object" && data.verses !== null) {
          settings = data.verses;
          draw();
        }
        break;
    }
  }

  // ---- drawing ----

  function argb(value, fallback) {
    if (typeof value !== "number") return fallback;
    var a = ((value >>> 24) & 255) / 255;
    return "rgba(" + ((value >>> 16) & 255) + "," + ((value >>> 8) & 255) + "," + (value & 255)
      + "," + a.toFixed(3) + ")";
  }

  function styleText(element, style, color, weight) {
    element.style.fontFamily = style ? "\"" + style.fontFamily + "\", sans-serif" : "";
    element.style.fontWeight = style ? String(style.fontWeight || weight) : String(weight);
    element.style.fontStyle = style && style.italic ? "italic" : "normal";
    element.style.textDecoration = style && style.underline ? "underline" : "none";
    element.style.color = color;
    element.style.textAlign = style && style.textAlign ? style.textAlign : "center";
    if (style && typeof style.size === "number")
      element.style.fontSize = (style.size / 10.8).toFixed(2) + "vh";
    else
      element.style.fontSize = "";
    var shadow = style && style.shadowSize > 0
      ? "0 2px " + style.shadowSize + "px " + argb(style.shadowColor, "rgba(0,0,0,0.7)") : "";
    element.style.textShadow = shadow;
  }

  // Square brackets mark the translators' added words: shown without the brackets, in italics.
  function setVerseText(element, text, italics) {
    element.textContent = "";
    var parts = String(text).split(/(\[[^\]]*\])/);
    for (var i = 0; i < parts.length; i++) {
      var part = parts[i];
      if (!part) continue;
      if (part.charAt(0) === "[" && part.charAt(part.length - 1) === "]") {
        var added = document.createElement(italics ? "em" : "span");
        added.textContent = part.slice(1, -1);
        element.appendChild(added);
      } else {
        element.appendChild(document.createTextNode(part));
      }
    }
  }

  function paragraph(parent, text, tag) {
    var p = document.createElement(tag || "p");
    p.textContent = text;
    parent.appendChild(p);
  }

  // ---- fitting ----

  // The presenter's sizes are for a screen 1080 high; on a landscape screen they are what the
  // output shows. A phone held upright is another shape: there the text is made smaller, as
  // the output screens fit a verse, until every word fits the width and the whole section the
  // height, reference included. Below the smallest size the section scrolls instead.
  var MIN_FONT_PX = 12;

  function fits(section, texts) {
    var box = section.getBoundingClientRect();
    var style = getComputedStyle(section);
    var top = box.top + parseFloat(style.paddingTop) - 0.5;
    var bottom = box.bottom - parseFloat(style.paddingBottom) + 0.5;
    for (var i = 0; i < texts.length; i++) {
      var text = texts[i];
      if (text.scrollWidth > text.clientWidth + 1) return false;
      var rect = text.getBoundingClientRect();
      if (rect.top < top || rect.bottom > bottom) return false;
    }
    return true;
  }

  function fitSection(section, texts) {
    section.removeAttribute("data-overflow");
    if (section.hidden) return;
    var bases = texts.map(function (text) {
      return parseFloat(getComputedStyle(text).fontSize) || MIN_FONT_PX;
    });
    var scaleTo = function (scale) {
      texts.forEach(function (text, i) {
        text.style.fontSize = Math.max(MIN_FONT_PX, bases[i] * scale).toFixed(2) + "px";
      });
    };
    if (fits(section, texts)) return;
    var low = MIN_FONT_PX / Math.max.apply(null, bases);
    var high = 1;
    scaleTo(low);
    if (!fits(section, texts)) {
      section.dataset.overflow = "scroll";
      return;
    }
    // Halving to a tenth of a pixel of the largest text.
    while ((high - low) * Math.max.apply(null, bases) > 0.1) {
      var middle = (low + high) / 2;
      scaleTo(middle);
      if (fits(section, texts)) low = middle;
      else high = middle;
    }
    scaleTo(low);
  }

  // ---- the fullscreen hint ----

  var HINT_MS = 5000;
  var HINT_MARGIN_PX = 12; // .hint's bottom in follow.css

  function fullscreenPossible() {
    var root = document.documentElement;
    return !!(document.fullscreenEnabled && root.requestFullscreen) && !document.fullscreenElement;
  }

  // A phone or tablet has no F11 to press: its hint names the tap only.
  function touchOnly() {
    if (window.matchMedia && matchMedia("(pointer: coarse)").matches) return true;
    return navigator.maxTouchPoints > 0
      && !(window.matchMedia && matchMedia("(pointer: fine)").matches);
  }

  // The hint takes room of its own at the foot of the page while it shows, and the content is
  // fitted above it, so it never covers a line of the verse. Where the page cannot go
  // fullscreen (a phone's browser without it, or already fullscreen) there is no hint.
  function showHint() {
    if (!fullscreenPossible()) {
      hideHint();
      return;
    }
    view.hint.textContent = touchOnly() ? "Tap to go fullscreen"
      : "Press F11 or click to go fullscreen";
    view.hint.hidden = false;
    var room = view.hint.getBoundingClientRect().height + 2 * HINT_MARGIN_PX;
    view.stage.style.setProperty("--hint-room", Math.ceil(room) + "px");
    view.stage.classList.add("hinting");
    draw();
  }

  function hideHint() {
    var wasShown = view.stage.classList.contains("hinting");
    view.hint.hidden = true;
    view.stage.classList.remove("hinting");
    if (wasShown) draw();
  }

  function goFullscreen() {
    if (!fullscreenPossible()) return;
    var asked = document.documentElement.requestFullscreen();
    if (asked && asked.catch) asked.catch(function () { });
  }

  function fitAll() {
    fitSection(view.verse, [view.reference, view.verseText]);
    fitSection(view.song, [view.songText]);
    fitSection(view.entry, [view.entryTitle, view.entryBody]);
  }

  function draw() {
    var mode = live && typeof live.liveBg === "string" ? live.liveBg : "live";
    if (["live", "white", "black", "clear"].indexOf(mode) < 0) mode = "live";
    var solid = mode === "white" || mode === "black";
    var bgMode = settings ? settings.bgMode : null;
    view.stage.dataset.mode = mode;

    var background = "#000";
    if (mode === "white") background = "#fff";
    else if (mode === "black") background = "#000";
    else if (bgMode === "transparent" || bgMode === "video") background = "transparent";
    else if (settings) background = argb(settings.bgColor, "#000");
    view.stage.style.background = background;

    var image = null;
    var libraryImage = live && live.liveLibraryImage ? live.liveLibraryImage : null;
    if (!solid) {
      if (libraryImage) image = libraryImage;
      else if (settings && bgMode === "image" && settings.bgImageUrl) image = settings.bgImageUrl;
    }
    view.background.style.backgroundImage = image ? "url(\"" + encodeURI(image) + "\")" : "";
    view.stage.dataset.fit = settings && settings.bgFitMode === "fit" ? "fit" : "fill";

    var verseColor = mode === "white" ? "#000" : mode === "black" ? "#fff"
      : settings && settings.verse ? argb(settings.verse.color, "#fff") : "#fff";
    var refColor = mode === "white" ? "rgba(0,0,0,0.54)" : mode === "black"
      ? "rgba(255,255,255,0.7)"
      : settings && settings.reference ? argb(settings.reference.color, "rgba(255,255,255,0.7)")
        : "rgba(255,255,255,0.7)";

    var showContent = !solid && mode !== "clear" && !libraryImage;
    var verse = showContent && live && live.verse ? live.verse : null;
    var word = showContent && live && live.word ? live.word : null;
    var strongs = showContent && live && live.strongs ? live.strongs : null;
    var song = showContent && live && live.song ? live.song : null;

    view.verse.hidden = !(verse && !word && !strongs);
    view.entry.hidden = !(word || strongs);
    view.song.hidden = !(song && !verse && !word && !strongs);
    view.waiting.hidden = !(showContent && !verse && !word && !strongs && !song);
    view.waiting.style.color = verseColor;
    view.waiting.style.opacity = "0.4";

    if (!view.verse.hidden) {
      var reference = verse.book + " " + verse.chapter + ":" + verse.verse;
      if (verse.version) reference += " (" + verse.version + ")";
      view.reference.textContent = reference;
      styleText(view.reference, settings && settings.reference, refColor, 300);
      setVerseText(view.verseText, verse.text || "", !settings || settings.showKjvItalics !== false);
      styleText(view.verseText, settings && settings.verse, verseColor, 400);
      view.verse.dataset.valign = settings && settings.verse ? settings.verse.verticalAlign : "middle";
      view.verse.dataset.refpos = settings && settings.reference
        ? settings.reference.verticalAlign : "top";
    }
    if (!view.entry.hidden) {
      view.entry.style.color = verseColor;
      view.entryTitle.style.fontSize = "";
      view.entryBody.style.fontSize = "";
      view.entryBody.textContent = "";
      if (strongs) {
        var entry = strongs.entry || {};
        var tag = strongs.tag || {};
        view.entryTitle.textContent = (tag.englishWord ? tag.englishWord + " — " : "")
          + (entry.lemma || entry.id || "");
        paragraph(view.entryBody, entry.id + (entry.transliteration ? " · " + entry.transliteration : ""), "h2");
        if (entry.definition) paragraph(view.entryBody, entry.definition);
        if (entry.kjv_usage) paragraph(view.entryBody, entry.kjv_usage);
      } else {
        view.entryTitle.textContent = word.word + (word.phonetic ? " " + word.phonetic : "");
        (word.meanings || []).forEach(function (meaning) {
          paragraph(view.entryBody, meaning.partOfSpeech || "", "h2");
          (meaning.definitions || []).forEach(function (definition, index) {
            paragraph(view.entryBody, (index + 1) + ". " + definition.definition);
          });
        });
      }
    }
    if (!view.song.hidden) {
      view.songText.textContent = song.text || "";
      styleText(view.songText, settings && settings.verse, verseColor, 400);
      var align = ["top", "middle", "lowerThirds", "fill"].indexOf(song.alignment) >= 0
        ? song.alignment : "middle";
      view.song.dataset.align = align;
    }
    fitAll();
  }

  // ---- start ----

  function start() {
    draw();
    // A phone turned round: the sizes start again from the presenter's and fit anew.
    window.addEventListener("resize", draw);
    // A typeface that arrives after the fit changes every measure.
    if (document.fonts) document.fonts.addEventListener("loadingdone", draw);
    showHint();
    setTimeout(hideHint, HINT_MS);
    document.addEventListener("pointerdown", function () {
      var wasShown = !view.hint.hidden;
      hideHint();
      // Not while the pairing form takes a code: the tap is for its field.
      if (wasShown && view.pair.hidden) goFullscreen();
    });
    var params = new URLSearchParams(location.search);
    var secret = linkSecret();
    var ready;
    // A secret in the address pairs this device anew, whatever it held before: the token it
    // kept may have been revoked, and the secret is good once only.
    if (secret) ready = pair("", secret, location.hash.indexOf(ROUTE + "/") === 0);
    else if (pairedToken()) ready = Promise.resolve();
    else if (location.hash.indexOf(PAIR_ROUTE) === 0) ready = pair("", "");
    else if (params.has("code")) ready = finishSignIn(params);
    else ready = sessionStorage.getItem(TOKEN_KEY) ? Promise.resolve() : signIn();
    if (!secret && pairedToken() && location.hash !== ROUTE) history.replaceState(null, "", "/web/" + ROUTE);
    ready.then(connect).catch(function () { retry(); });
  }

  window.orlindeFollow = {
    state: function () { return { live: live, settings: settings }; },
    showHint: showHint
  };
  start();
})();
