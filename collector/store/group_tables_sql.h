// The tables that both stores keep alike for the groups' products and the
// non-fatal errors (of each text, and their groups), and their counts from
// the runs already stored, in SQL that both databases read the same.
#pragma once

inline constexpr const char* group_tables = R"sql(
CREATE TABLE text_errors (
  text_id bigint NOT NULL REFERENCES texts (id),
  signature_id text NOT NULL, signature text NOT NULL,
  exception_type text NOT NULL, exception_line text NOT NULL, reports bigint NOT NULL,
  PRIMARY KEY (text_id, signature_id)
);
CREATE TABLE crash_group_products (
  signature_id text NOT NULL, product text NOT NULL, runs bigint NOT NULL,
  PRIMARY KEY (signature_id, product)
);
CREATE TABLE error_groups (
  signature_id text PRIMARY KEY,
  signature text NOT NULL, exception_type text NOT NULL,
  reports bigint NOT NULL, runs bigint NOT NULL,
  first_seen bigint NOT NULL, last_seen bigint NOT NULL, example text NOT NULL
);
CREATE TABLE error_group_versions (
  signature_id text NOT NULL, version text NOT NULL, reports bigint NOT NULL,
  PRIMARY KEY (signature_id, version)
);
CREATE TABLE error_group_products (
  signature_id text NOT NULL, product text NOT NULL, reports bigint NOT NULL,
  PRIMARY KEY (signature_id, product)
);
)sql";

// The products of every crash group and the error groups, from the runs
// kept (when retention deleted some before, without those).
inline constexpr const char* count_groups_of_stored_runs = R"sql(
INSERT INTO crash_group_products
  SELECT signature_id, coalesce(product, '?'), count(*)
  FROM runs JOIN texts ON texts.id = runs.text_id WHERE crash_kind <> 0 GROUP BY 1, 2;
INSERT INTO error_groups
  SELECT e.signature_id, max(e.signature), max(e.exception_type), sum(e.reports), count(*),
         min(started), max(started),
         (SELECT latest.exception_line FROM runs AS r JOIN text_errors AS latest
            ON latest.text_id = r.text_id WHERE latest.signature_id = e.signature_id
          ORDER BY r.started DESC, r.id DESC LIMIT 1)
  FROM runs JOIN text_errors AS e ON e.text_id = runs.text_id GROUP BY e.signature_id;
INSERT INTO error_group_versions
  SELECT e.signature_id, coalesce(version, '?'), sum(e.reports)
  FROM runs JOIN texts ON texts.id = runs.text_id JOIN text_errors AS e ON e.text_id = texts.id
  GROUP BY 1, 2;
INSERT INTO error_group_products
  SELECT e.signature_id, coalesce(product, '?'), sum(e.reports)
  FROM runs JOIN texts ON texts.id = runs.text_id JOIN text_errors AS e ON e.text_id = texts.id
  GROUP BY 1, 2;
)sql";
