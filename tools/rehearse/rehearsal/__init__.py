"""The rollout rehearsal: a release served on loopback to a fleet of emulated handsets."""
