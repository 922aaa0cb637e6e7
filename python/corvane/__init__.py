"""Command-line client of the Corvane GPU cloud."""
