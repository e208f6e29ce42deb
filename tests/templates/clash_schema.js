#!/usr/bin/env node
// Validates rendered Clash configurations against the client's published JSON Schema
// (meta-json-schema, read with ajv after js-yaml turns the YAML into a value).
//
//   node clash_schema.js <node_modules dir> <outputs dir> <fixtures dir>
//
// <outputs dir> holds <fixture>.out, the Clash template rendered with that fixture. Each proxy
// is checked against the schema of its own type, so that a failure names the proxy, its type
// and its transport; then the whole document. A fixture may list, in clash.refused.txt, the
// proxies whose input the client itself refuses ("name<TAB>reason"): those must fail, and the
// document is checked without them. Last, every proxy type and transport the template writes
// must have been seen passing.
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, outputs, fixtures] = process.argv.slice(2).map((p) => p && path.resolve(p));
if (!fixtures) {
  console.error('usage: clash_schema.js <node_modules dir> <outputs dir> <fixtures dir>');
  process.exit(2);
}
const Ajv = require(path.join(modules, 'ajv'));
const yaml = require(path.join(modules, 'js-yaml'));
const schemaPackage = path.join(modules, 'meta-json-schema');
const schema = JSON.parse(fs.readFileSync(path.join(schemaPackage, 'schemas', 'meta-json-schema.json'), 'utf8'));
const schemaVersion = JSON.parse(fs.readFileSync(path.join(schemaPackage, 'package.json'), 'utf8')).version;

// The forms each proxy type takes in the template's output: the transport (network, with HTTP
// upgrade told apart from plain ws) and, for Shadowsocks, the obfs plugin.
const REQUIRED_FORMS = {
  ss: ['plain', 'obfs'],
  vmess: ['tcp', 'ws', 'http', 'grpc'],
  vless: ['tcp', 'ws', 'http', 'grpc', 'xhttp', 'httpupgrade'],
  trojan: ['tcp', 'ws', 'http', 'grpc'],
  hysteria2: ['plain'],
  tuic: ['plain'],
  anytls: ['plain'],
};

function formOf(proxy) {
  if (proxy.type === 'ss') return proxy.plugin ? proxy.plugin : 'plain';
  if (!['vmess', 'vless', 'trojan'].includes(proxy.type)) return 'plain';
  if (proxy.network === 'ws' && proxy['ws-opts'] && proxy['ws-opts']['v2ray-http-upgrade']) return 'httpupgrade';
  return proxy.network || 'tcp';
}

const ajv = new Ajv({ allErrors: true, strict: false });
ajv.addSchema(schema);
const validateDocument = ajv.getSchema(schema.$id);

// One validator per proxy type: the schema's branch for that type among the proxy items.
const proxyValidators = new Map();
schema.definitions.proxies.items.anyOf.forEach((branch, i) => {
  const type = branch.allOf && branch.allOf[0].properties && branch.allOf[0].properties.type.const;
  if (type) proxyValidators.set(type, ajv.compile({ $ref: `${schema.$id}#/definitions/proxies/items/anyOf/${i}` }));
});

// The top-level keys the schema describes (following local references through allOf).
function describedKeys(node, seen = new Set()) {
  const keys = new Set();
  if (!node || typeof node !== 'object' || seen.has(node)) return keys;
  seen.add(node);
  if (node.$ref && node.$ref.startsWith('#/')) {
    const target = node.$ref.slice(2).split('/').reduce((n, part) => n && n[part], schema);
    describedKeys(target, seen).forEach((k) => keys.add(k));
  }
  Object.keys(node.properties || {}).forEach((k) => keys.add(k));
  (node.allOf || []).forEach((n) => describedKeys(n, seen).forEach((k) => keys.add(k)));
  return keys;
}
const topLevelKeys = describedKeys(schema);

// The schema's complaints, one line each, long patterns cut short.
function explain(errors, limit = 8) {
  const clip = (text) => (text.length > 140 ? text.slice(0, 137) + '...' : text);
  const lines = [...new Set((errors || []).map((e) => {
    const params = e.keyword === 'pattern' ? '' : ' ' + JSON.stringify(e.params);
    return clip(`${e.instancePath || '/'} ${e.message}${params}`);
  }))];
  const shown = lines.slice(0, limit);
  if (lines.length > limit) shown.push(`... ${lines.length - limit} more`);
  return shown.map((l) => '    ' + l).join('\n');
}

function readRefused(fixture) {
  const file = path.join(fixtures, fixture, 'clash.refused.txt');
  const refused = new Map();
  if (!fs.existsSync(file)) return refused;
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const [name, reason] = line.split('\t');
    refused.set(name, reason || '');
  }
  return refused;
}

let passed = 0;
let failed = 0;
const pass = (label) => { passed++; console.log(`ok - ${label}`); };
const fail = (label, detail) => { failed++; console.log(`not ok - ${label}`); if (detail) console.log(detail); };

const seenForms = new Map(Object.keys(REQUIRED_FORMS).map((t) => [t, new Set()]));
const undescribed = new Set();
console.log(`# meta-json-schema ${schemaVersion}`);

for (const file of fs.readdirSync(outputs).filter((f) => f.endsWith('.out')).sort()) {
  const fixture = file.slice(0, -'.out'.length);
  let doc;
  try {
    doc = yaml.load(fs.readFileSync(path.join(outputs, file), 'utf8'));
  } catch (e) {
    fail(`${fixture}: output parses as YAML`, '    ' + e.message);
    continue;
  }
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) {
    fail(`${fixture}: output is a mapping`);
    continue;
  }
  Object.keys(doc).filter((k) => !topLevelKeys.has(k)).forEach((k) => undescribed.add(k));

  // With no kept proxy the template writes "proxies:" and nothing after it, which YAML reads as
  // null; the client reads it as an empty list, the schema wants a list.
  let proxies = doc.proxies;
  if (proxies === null) {
    console.log(`# ${fixture}: proxies is empty (null), checked as the empty list the client reads`);
    proxies = [];
  }
  if (!Array.isArray(proxies)) {
    fail(`${fixture}: proxies is a list`, `    got ${JSON.stringify(proxies)}`);
    continue;
  }
  const refused = readRefused(fixture);
  const kept = [];
  for (const proxy of proxies) {
    const form = formOf(proxy);
    const label = `${fixture}/${proxy.name}: ${proxy.type}, ${form}`;
    const validate = proxyValidators.get(proxy.type);
    if (!validate) {
      fail(label, `    the schema knows no proxy type ${JSON.stringify(proxy.type)}`);
      continue;
    }
    const ok = validate(proxy);
    if (refused.has(proxy.name)) {
      if (ok) fail(`${label}: refused by the client (${refused.get(proxy.name)}), yet the schema accepts it`);
      else pass(`${label}: refused as the client refuses it (${refused.get(proxy.name)})`);
      refused.delete(proxy.name);
      continue;
    }
    if (ok) {
      kept.push(proxy);
      pass(label);
      if (seenForms.has(proxy.type)) seenForms.get(proxy.type).add(form);
    } else {
      fail(label, explain(validate.errors));
    }
  }
  for (const name of refused.keys()) fail(`${fixture}/${name}: listed in clash.refused.txt but not in the output`);

  // The whole document, with the proxies that passed alone (the others are reported above).
  const whole = { ...doc, proxies: kept };
  if (validateDocument(whole)) {
    pass(`${fixture}: whole document`);
  } else {
    const outside = validateDocument.errors.filter((e) => !/^\/proxies\/\d+/.test(e.instancePath));
    fail(`${fixture}: whole document`, explain(outside.length ? outside : validateDocument.errors));
  }
}

for (const [type, forms] of Object.entries(REQUIRED_FORMS)) {
  const missing = forms.filter((f) => !seenForms.get(type).has(f));
  if (missing.length) fail(`${type}: validated forms (missing ${missing.join(', ')})`);
  else pass(`${type}: validated forms ${forms.join(', ')}`);
}
if (undescribed.size) console.log(`# top-level keys the schema does not describe: ${[...undescribed].join(', ')}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
