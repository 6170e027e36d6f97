// A driver internal that no other product may include.
