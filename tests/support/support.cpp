// Test helpers shared by several test files live here.
