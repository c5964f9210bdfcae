// Checks rendered Kubernetes objects against policy, offline (the container stage runs it in a
// network namespace of its own, with no way out):
//  1. npm's @monokle/validation with its plugins that need no network (pod security standards,
//     common practices, recommended labels, links between objects, YAML syntax), every rule of
//     theirs switched on; it prints the rules that ran and every finding. A finding fails unless
//     it is one of the false positives below, which are printed with why.
//  2. Checks of our own, for what an operator's cluster needs and no plugin looks at: no CPU
//     limit, the autoscaler alone owns the replica count, a disruption budget, spreading over
//     nodes, a pause before stop, the same recommended labels everywhere, a NetworkPolicy (when
//     there is one) that lets in port 8087 only and nothing out.
// usage: node check-policy.mjs FILE.yaml...; exits 1 on any failure, naming the check.
import { readFileSync } from "node:fs";
import { parseAllDocuments } from "yaml";
import { DefaultPluginLoader, DisabledFixer, MonokleValidator, ResourceParser } from "@monokle/validation";

// Not used: kubernetes-schema and admission-policy fetch schemas and WebAssembly from the web at
// run time, open-policy-agent fetches its policy bundle; community plugins come from the web too.
const offlinePlugins = ["pod-security-standards", "practices", "metadata", "resource-links", "yaml-syntax"];
// A rule that needs a list of one's own to check anything: left off.
const needOwnList = new Set(["metadata/custom-annotations"]);
const recommendedLabels = [
  "app.kubernetes.io/name",
  "app.kubernetes.io/instance",
  "app.kubernetes.io/version",
  "app.kubernetes.io/component",
  "app.kubernetes.io/part-of",
];
// Findings that are not faults, each with why; matched by rule and by the element it names.
const falsePositives = [
  {
    rule: "KBP003",
    element: /\.resources\.limits\.cpu$/,
    why:
      "no CPU limit on purpose: a CFS quota throttles the server within each period, and the CPU " +
      "request gives the pod its share (deployment.yaml)",
  },
  {
    rule: "MTD-recommended-labels",
    element: /^metadata\.labels\.app\.kubernetes\.io\/managed$/,
    why:
      "app.kubernetes.io/managed is not one of Kubernetes' recommended labels (managed-by is, and " +
      "the tool that applies the objects sets it); the rule's list cannot be changed, so " +
      "custom-labels checks the five that apply",
  },
];

const objects = [];
const resources = [];
for (const file of process.argv.slice(2)) {
  const text = readFileSync(file, "utf8");
  for (const document of parseAllDocuments(text)) {
    const content = document.toJS();
    if (content === null) continue;
    objects.push(content);
    resources.push({
      id: `${file}#${resources.length}`,
      fileId: file,
      filePath: file,
      fileOffset: document.range[0],
      name: content.metadata?.name ?? "",
      apiVersion: content.apiVersion,
      kind: content.kind,
      namespace: content.metadata?.namespace,
      content,
      text: text.slice(document.range[0], document.range[2]),
    });
  }
}

let failures = 0;
const fail = (what) => {
  console.log(`FAIL ${what}`);
  failures++;
};

// --- 1. The policy checker.
const plugins = Object.fromEntries(offlinePlugins.map((name) => [name, true]));
const validator = new MonokleValidator({
  loader: new DefaultPluginLoader(),
  parser: new ResourceParser(),
  suppressors: [],
  fixer: new DisabledFixer(),
});
await validator.preload({ plugins });
const rules = {};
for (const [plugin, list] of Object.entries(validator.rules)) {
  for (const rule of list) {
    const name = `${plugin}/${rule.name}`;
    if (!needOwnList.has(name)) rules[name] = "err";
  }
}
rules["metadata/custom-labels"] = ["err", recommendedLabels];
await validator.preload({ plugins, rules });
const loaded = validator.getPlugins().map((p) => p.metadata.name);
for (const name of offlinePlugins) if (!loaded.includes(name)) fail(`monokle: the ${name} plugin did not load`);
for (const { name, reason } of validator.getFailedPlugins?.() ?? []) fail(`monokle: ${name} failed to load: ${reason}`);
const response = await validator.validate({ resources });
const accepted = new Map();
const ran = [];
for (const extension of response.runs[0].tool.extensions ?? []) {
  for (const rule of extension.rules ?? []) {
    if (rules[`${extension.name}/${rule.name}`]) ran.push(`${rule.id} ${rule.name}`);
  }
}
console.log(`monokle ran ${ran.length} rules of ${loaded.join(", ")}: ${ran.join("; ")}`);
if (ran.length === 0) fail("monokle ran no rules");
for (const result of response.runs[0].results) {
  const [object, element] = (result.locations?.[1]?.logicalLocations ?? []).map((l) => l.fullyQualifiedName);
  const line = `${result.ruleId} ${object} ${element}: ${result.message.text}`;
  const known = falsePositives.find((f) => f.rule === result.ruleId && f.element.test(element ?? ""));
  if (known) accepted.set(known, [...(accepted.get(known) ?? []), `${object} ${element}`]);
  else fail(`monokle: ${line}`);
}
for (const [known, where] of accepted) {
  console.log(`monokle: ${where.length} finding(s) of ${known.rule}, a false positive: ${known.why}: ${where.join(", ")}`);
}

// --- 2. Our own checks.
const own = [];
const check = (name, problems) => {
  own.push(name);
  if (problems.length) for (const p of problems) fail(`${name}: ${p}`);
  else console.log(`check ${name}: ok`);
};
const label = (o) => `${o.kind} ${o.metadata?.name}`;
const selects = (selector, labels) =>
  Object.entries(selector?.matchLabels ?? {}).every(([k, v]) => labels?.[k] === v) &&
  Object.keys(selector?.matchLabels ?? {}).length > 0;
const deployments = objects.filter((o) => o.kind === "Deployment");
const autoscalers = objects.filter((o) => o.kind === "HorizontalPodAutoscaler");
const budgets = objects.filter((o) => o.kind === "PodDisruptionBudget");
const containersOf = (d) => [...(d.spec.template.spec.initContainers ?? []), ...d.spec.template.spec.containers];
const scaledBy = (d) =>
  autoscalers.find((h) => h.spec.scaleTargetRef?.kind === "Deployment" && h.spec.scaleTargetRef?.name === d.metadata.name);

if (deployments.length === 0) fail("no Deployment to check");
check(
  "no-cpu-limit",
  deployments.flatMap((d) =>
    containersOf(d).flatMap((c) => [
      ...(c.resources?.limits?.cpu !== undefined ? [`${label(d)}: container ${c.name} has a CPU limit`] : []),
      ...(c.resources?.requests?.cpu === undefined ? [`${label(d)}: container ${c.name} has no CPU request`] : []),
      ...(c.resources?.limits?.memory === undefined ? [`${label(d)}: container ${c.name} has no memory limit`] : []),
    ]),
  ),
);
check("autoscaler-owns-replicas", [
  ...autoscalers
    .filter((h) => !deployments.some((d) => d.metadata.name === h.spec.scaleTargetRef?.name))
    .map((h) => `${label(h)} scales ${h.spec.scaleTargetRef?.name}, which is not here`),
  ...deployments
    .filter((d) => scaledBy(d) && d.spec.replicas !== undefined)
    .map((d) => `${label(d)} sets replicas: ${d.spec.replicas} beside ${label(scaledBy(d))}`),
]);
check(
  "disruption-budget",
  deployments.flatMap((d) => {
    const budget = budgets.find((b) => selects(b.spec.selector, d.spec.template.metadata?.labels));
    if (!budget) return [`no PodDisruptionBudget selects the pods of ${label(d)}`];
    return budget.spec.maxUnavailable === 1 ? [] : [`${label(budget)}: maxUnavailable is not 1`];
  }),
);
check(
  "spread-over-nodes",
  deployments
    .filter(
      (d) =>
        !(d.spec.template.spec.topologySpreadConstraints ?? []).some(
          (t) =>
            t.topologyKey === "kubernetes.io/hostname" &&
            t.whenUnsatisfiable === "ScheduleAnyway" &&
            selects(t.labelSelector, d.spec.template.metadata?.labels),
        ),
    )
    .map((d) => `${label(d)} does not spread its pods over kubernetes.io/hostname with ScheduleAnyway`),
);
check(
  "pause-before-stop",
  deployments.flatMap((d) => {
    const grace = d.spec.template.spec.terminationGracePeriodSeconds ?? 30;
    return d.spec.template.spec.containers.flatMap((c) => {
      const pause = c.lifecycle?.preStop?.sleep?.seconds;
      if (!(pause > 0)) return [`${label(d)}: container ${c.name} has no preStop sleep`];
      return pause < grace ? [] : [`${label(d)}: the preStop sleep (${pause} s) is not below the grace period (${grace} s)`];
    });
  }),
);
// The values: those of the Deployment (or the first object that has the label).
const reference = Object.fromEntries(
  recommendedLabels.map((k) => [k, [...deployments, ...objects].find((o) => o.metadata?.labels?.[k])?.metadata.labels[k]]),
);
const tags = new Set(deployments.flatMap((d) => containersOf(d).map((c) => c.image.split(":").at(-1))));
check("recommended-labels", [
  ...[...objects, ...deployments.map((d) => ({ kind: "Pods of Deployment", metadata: { name: d.metadata.name, ...d.spec.template.metadata } }))].flatMap(
    (o) =>
      recommendedLabels.flatMap((k) => {
        const value = o.metadata?.labels?.[k];
        if (value === undefined) return [`${label(o)} has no ${k}`];
        return value === reference[k] ? [] : [`${label(o)}: ${k} is ${value}, elsewhere ${reference[k]}`];
      }),
  ),
  ...[...tags]
    .filter((t) => t !== reference["app.kubernetes.io/version"])
    .map((t) => `the image tag ${t} is not the version label (${reference["app.kubernetes.io/version"]})`),
]);
const ports = new Set(deployments.flatMap((d) => containersOf(d).flatMap((c) => (c.ports ?? []).map((p) => p.containerPort))));
check(
  "network-policy",
  objects
    .filter((o) => o.kind === "NetworkPolicy")
    .flatMap((n) => [
      ...(n.spec.policyTypes?.includes("Egress") && !(n.spec.egress ?? []).length ? [] : [`${label(n)} lets traffic out`]),
      ...(n.spec.ingress ?? []).flatMap((rule) =>
        (rule.ports ?? [{}]).filter((p) => !ports.has(p.port) || p.protocol !== "TCP").map(() => `${label(n)} lets in more than TCP ${[...ports]}`),
      ),
      ...(deployments.some((d) => selects(n.spec.podSelector, d.spec.template.metadata?.labels)) ? [] : [`${label(n)} selects no pods`]),
    ]),
);
console.log(`our checks: ${own.join(", ")}`);
process.exit(failures ? 1 : 0);
