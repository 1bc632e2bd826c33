"""The test API server's parts: the answers and their errors, the object store with its patch
and dry-run semantics, the controller that stands in for the cluster and the scenarios it plays,
the tables and OpenAPI documents kubectl reads, and the HTTP handling."""
