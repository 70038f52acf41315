/*
 * Serves a local replacement for the online map script to one web engine profile. registerScheme
 * has to run before the application object exists so that the custom scheme is known. The
 * constructor then installs the scheme handler and makes this object the profile's request
 * interceptor, and the destructor removes both. Each request to the map API host is counted:
 * online it is redirected to the custom scheme, where ScriptHandler answers with the embedded
 * script, and offline it is blocked. The script's BMap constructors log every call into
 * window.__bmapCalls and draw a grid, red dots and an information box.
 */
#include "tests/map/MapStandIn.h"

#include <QBuffer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace {

// One name serves three uses: registering the scheme, installing the handler, and building the
// redirect target "mapstandin:api.js".
const QByteArray Scheme = "mapstandin";

// plain() replaces any object carrying __desc by that description, so JSON.stringify of the log
// gives e.g. {"Point":[116.404,39.915]} rather than a live object. The markers array lives in the
// closure, so every Map on the page shares it, and __bmapClick(i) runs the click listener of the
// i-th added marker. place() scales degrees by 3000: with centre 116.404 a marker at 116.400 lands
// 12 px left of the middle, and at latitude 39.900 it lands 45 px below. The longitude "throw"
// makes Point raise an error.
const char StandInScript[] = R"JS(
(function () {
  var calls = window.__bmapCalls = [];
  var markers = window.__bmapMarkers = [];
  function plain(v) {
    if (v && v.__desc) return v.__desc;
    return v;
  }
  function rec() {
    calls.push(Array.prototype.map.call(arguments, plain));
  }
  window.BMAP_NORMAL_MAP = "BMAP_NORMAL_MAP";
  window.BMAP_HYBRID_MAP = "BMAP_HYBRID_MAP";

  function Point(x, y) {
    if (x === "throw") throw new Error("stand-in: bad longitude");
    this.lng = x; this.lat = y;
    this.__desc = {Point: [x, y]};
    rec("Point", x, y);
  }
  function MapTypeControl(opts) { this.__desc = {MapTypeControl: opts}; }
  function NavigationControl() { this.__desc = {NavigationControl: null}; }
  function Marker(p) {
    this.point = p; this.listeners = {};
    this.__desc = {Marker: [p.lng, p.lat]};
    rec("Marker", p.lng, p.lat);
  }
  Marker.prototype.addEventListener = function (ev, fn) {
    rec("addEventListener", ev);
    this.listeners[ev] = fn;
  };
  function InfoWindow(content, opts) {
    this.content = content; this.opts = opts;
    this.__desc = {InfoWindow: content};
    rec("InfoWindow", content, opts);
  }

  function Map(id) {
    rec("Map", id);
    this.el = document.getElementById(id);
    this.el.style.cssText += ";position:relative;background:#1c2433;" +
      "background-image:linear-gradient(#26324a 1px, transparent 1px)," +
      "linear-gradient(90deg, #26324a 1px, transparent 1px);background-size:48px 48px;";
    this.center = {lng: 116.404, lat: 39.915};
    this.layer = document.createElement("div");
    this.el.appendChild(this.layer);
    var label = document.createElement("div");
    label.textContent = "map API stand-in";
    label.style.cssText = "position:absolute;left:8px;top:6px;color:#6f7f99;font:12px sans-serif;";
    this.el.appendChild(label);
  }
  Map.prototype.centerAndZoom = function (c, z) {
    rec("centerAndZoom", c, z);
    if (c && c.lng !== undefined) this.center = c;
    this.draw();
  };
  Map.prototype.addControl = function (c) { rec("addControl", c); };
  Map.prototype.setCurrentCity = function (c) { rec("setCurrentCity", c); };
  Map.prototype.enableScrollWheelZoom = function (on) { rec("enableScrollWheelZoom", on); };
  Map.prototype.setMapStyle = function (s) { rec("setMapStyle", s); };
  Map.prototype.addOverlay = function (m) {
    rec("addOverlay", m);
    m.map = this;
    markers.push(m);
    this.draw();
  };
  Map.prototype.openInfoWindow = function (w, p) {
    rec("openInfoWindow", w, p);
    var box = document.getElementById("standin-info");
    if (!box) {
      box = document.createElement("div");
      box.id = "standin-info";
      this.el.appendChild(box);
    }
    var at = this.place(p);
    box.style.cssText = "position:absolute;background:#fff;color:#222;padding:8px 10px;" +
      "font:13px sans-serif;border-radius:3px;box-shadow:0 2px 8px #000;" +
      "width:" + w.opts.width + "px;min-height:" + w.opts.height + "px;" +
      "left:" + (at.x - w.opts.width / 2) + "px;top:" + (at.y - w.opts.height - 40) + "px;";
    // As the real API does: the content is HTML.
    box.innerHTML = "<b>" + w.opts.title + "</b><div id=\"standin-info-content\">" + w.content + "</div>";
  };
  Map.prototype.place = function (p) {
    // A fixed scale that keeps a city's devices on screen.
    return {x: this.el.clientWidth / 2 + (parseFloat(p.lng) - parseFloat(this.center.lng)) * 3000,
            y: this.el.clientHeight / 2 - (parseFloat(p.lat) - parseFloat(this.center.lat)) * 3000};
  };
  Map.prototype.draw = function () {
    this.layer.innerHTML = "";
    for (var i = 0; i < markers.length; ++i) {
      var at = this.place(markers[i].point);
      var dot = document.createElement("div");
      dot.style.cssText = "position:absolute;width:14px;height:14px;border-radius:7px;" +
        "background:#e5484d;border:2px solid #fff;left:" + (at.x - 9) + "px;top:" + (at.y - 9) + "px;";
      this.layer.appendChild(dot);
    }
  };

  window.__bmapClick = function (i) { markers[i].listeners.click(); };
  window.BMap = {Map: Map, Point: Point, Marker: Marker, InfoWindow: InfoWindow,
                 MapTypeControl: MapTypeControl, NavigationControl: NavigationControl};
})();
)JS";

} // namespace

// Path syntax lets "mapstandin:api.js" parse without a host. The flags mark the scheme as secure,
// so a script requested by an https page may be redirected to it, and allow local and cross-origin
// loads.
void MapStandIn::registerScheme() {
    QWebEngineUrlScheme scheme(Scheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

MapStandIn::MapStandIn(QWebEngineProfile* profile) : m_profile(profile) {
    m_profile->installUrlSchemeHandler(Scheme, &m_handler);
    m_profile->setUrlRequestInterceptor(this);
}

// Both registrations are undone so the profile keeps no pointer to this object or its handler once
// they are destroyed.
MapStandIn::~MapStandIn() {
    m_profile->setUrlRequestInterceptor(nullptr);
    m_profile->removeUrlSchemeHandler(&m_handler);
}

// Only requests whose host is exactly the map API host are touched. Each one is counted, blocked
// ones included, so apiRequests also rises while offline.
void MapStandIn::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (info.requestUrl().host() != QLatin1String("api.map.baidu.com"))
        return;
    ++m_apiRequests;
    if (m_online)
        info.redirect(QUrl(QString::fromLatin1(Scheme) + QStringLiteral(":api.js")));
    else
        info.block(true);
}

// The buffer is parented to the job and is freed with it. Every request gets the whole script,
// with a JavaScript content type so the browser runs it.
void MapStandIn::ScriptHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    auto* body = new QBuffer(job);
    body->setData(StandInScript);
    job->reply("application/javascript", body);
}
